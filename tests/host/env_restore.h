// Puts an environment variable back as it was when the holder goes, so that the next tests
// of the binary do not look into a removed folder.
#pragma once

#include <stdlib.h>

#include <string>

struct EnvRestore {
    explicit EnvRestore(const char* name) : Name(name)
    {
        const char* value = getenv(name);
        Had = value != nullptr;
        Value = value ? value : "";
    }
    EnvRestore(const EnvRestore&) = delete;
    EnvRestore& operator=(const EnvRestore&) = delete;
    ~EnvRestore()
    {
        if (Had)
            setenv(Name, Value.c_str(), 1);
        else
            unsetenv(Name);
    }
    const char* Name;
    bool Had;
    std::string Value;
};
