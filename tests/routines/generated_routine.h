// Building generated routines for the checks that run them.
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/codegen.h"
#include "tests/runtime/codegen_support.h"

// r0-r3 in, r0 out, as every routine the generator builds for a client.
using Routine = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t);

// The 32-bit address of the routines' memory arguments.
uint32_t Ptr(const void* p);

// A buffer of its own, rebuilt by every call; the builders share one allocator.
class RoutineBuilder {
public:
    RoutineBuilder();
    ~RoutineBuilder();
    RoutineBuilder(const RoutineBuilder&) = delete;
    RoutineBuilder& operator=(const RoutineBuilder&) = delete;

    // Builds what emit emits; null when the build failed.
    Routine Build(const std::function<void()>& emit);
    // Builds the prologue, the body and the epilogue; null when the build failed.
    Routine Make(const std::function<void()>& body);

    const CodeBuffer& Buffer() const { return Code; }
    // Items the generator has not given back, of every builder.
    static int LiveItems();

private:
    CodeBuffer Code{};
};
