/*
 * Builds generated routines into a buffer each builder owns, taken from one shared allocator and
 * rebuilt by every call, so a Routine must not be called after its builder's next build or
 * destruction.
 */
#include "generated_routine.h"

namespace {

TestAllocator* SharedAllocator() {
    static TestAllocator allocator = [] {
        TestAllocator a;
        TestAllocatorInit(&a);
        return a;
    }();
    return &allocator;
}

}  // namespace

uint32_t Ptr(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

RoutineBuilder::RoutineBuilder() {
    CodeGenTestSetUp();
    CodeBufferInit(&Code, &SharedAllocator()->Table);
}

RoutineBuilder::~RoutineBuilder() {
    CodeBufferFree(&Code);
}

Routine RoutineBuilder::Build(const std::function<void()>& emit) {
    CodeGenBegin(&Code);
    emit();
    CodeGenBuild(&Code);
    // A Size of zero after CodeGenBuild is what marks a failed build.
    return Code.Size ? reinterpret_cast<Routine>(Code.Code) : nullptr;
}

Routine RoutineBuilder::Make(const std::function<void()>& body) {
    return Build([&] {
        CodeGenEmitPrologue();
        body();
        CodeGenEmitEpilogue();
    });
}

int RoutineBuilder::LiveItems() {
    return SharedAllocator()->Live;
}
