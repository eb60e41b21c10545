// A file descriptor that is closed when its holder goes. Private to the host layer.
#pragma once

#include <unistd.h>

namespace host {

struct UniqueFd {
    explicit UniqueFd(int fd = -1) : Value(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd()
    {
        if (Value >= 0)
            close(Value);
    }
    int Value;
};

}  // namespace host
