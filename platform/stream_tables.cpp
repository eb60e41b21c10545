// The stream classes' tables.
#include "framework/class_registry.h"
#include "platform/stream.h"
#include "platform/zip_archive.h"

// Order matters: each class is ready the moment its parent is.
void StreamRegisterTables(Node* module) {
    ClassRegisterTable(module, StreamBaseTable);
    ClassRegisterTable(module, MemStreamTable);
    ClassRegisterTable(module, BufStreamTable);
    ClassRegisterTable(module, FileStreamTable);
    ClassRegisterTable(module, ResStreamTable);
    ClassRegisterTable(module, ZipStreamTable);
}
