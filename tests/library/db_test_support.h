// Database tests: a global context with the stream and database classes and the database
// node; files are read through a memory stream and written into a recording stream.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/node_lifecycle.h"
#include "library/db.h"
#include "platform/stream.h"
#include "tests/framework/node_test_context.h"
#include "tests/platform/stream_test_support.h"

// Gives each database test a fresh node context and an empty database, with helpers that build
// tables, add rows and carry the contents to bytes and back. SetUp registers the classes before it
// creates the database node, and TearDown deletes that node while the context member still exists.
// A test usually adds a table, fills and commits rows, then passes the result of Save to Load.
struct DbTest : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(node.Result, 0);
        StreamRegisterTables(node.Self());
        node.Register(RecordingStreamTable);
        node.Register(TreeClassTable);
        node.Register(DatabaseBaseClassTable);
        node.Register(DatabaseClassTable);
        db = NodeCreate(CLASS_QYDB);
        ASSERT_NE(db, nullptr);
    }
    void TearDown() override {
        // db is still null when SetUp stopped at its first assertion.
        if (db)
            NodeDelete(db);
    }

    // The six tables with their columns, as the library makes them.
    void MakeLibrary() {
        for (int i = 0; i < DB_TABLE_COUNT; ++i) {
            Node* table = DatabaseGetTable(db, DatabaseTableIds[i], 0);
            ASSERT_NE(table, nullptr);
            ASSERT_EQ(DbTableCheckSchema(AsTable(table), DatabaseSchemas[i]), 1);
        }
    }
    // A missing table gives null, which Column hands straight on to DbTableFindColumn.
    DbTable* Table(const char (&id)[5]) {
        Node* t = DatabaseFindTable(db, FCC(id));
        return t ? AsTable(t) : nullptr;
    }
    DbColumn* Column(const char (&table)[5], const char (&id)[5]) {
        return DbTableFindColumn(Table(table), FCC(id));
    }
    DbTable* AddTable(const char (&id)[5], std::initializer_list<DbSchema> columns) {
        DbTable* table = AsTable(DatabaseGetTable(db, FCC(id), 0));
        for (const DbSchema& s : columns)
            EXPECT_NE(DbTableCheckColumn(table, &s), nullptr);
        return table;
    }
    // The new row is left uncommitted; the caller calls DbTableCommitRow when its cells are set.
    uint32_t AddRow(DbTable* table) {
        const uint32_t row = DbTableNewRow(table, 0);
        EXPECT_NE(row, 0u);
        return row;
    }

    std::vector<uint8_t> Save(Node* root = nullptr, bool compact = true) {
        StreamRecord record;
        Node* stream = NodeCreate(CLASS_TREC);
        // The stream writes through this pointer into the local record, so it is released before
        // the bytes are returned.
        reinterpret_cast<RecordingStream*>(stream)->Record = &record;
        const int r = compact ? DatabaseSave(root ? root : db, stream) : DbRootSave(root ? root : db, stream);
        EXPECT_EQ(r, 0);
        StreamRelease(stream);
        return record.Data;
    }
    // Returns the loader's result unchecked, so that tests can also expect a failure.
    int Load(const std::vector<uint8_t>& bytes, Node* root = nullptr) {
        Node* stream = NodeCreate(CLASS_MEMS);
        NodeSet(stream, STREAM_ATTACH, bytes.data(), bytes.size());
        const int r = DbRootLoad(root ? root : db, stream);
        StreamRelease(stream);
        return r;
    }
    std::u16string Text(DbColumn* column, uint32_t row) {
        WChar text[DB_TEXT_MAX];
        DbColumnGetText(column, row, text, DB_TEXT_MAX);
        return text;
    }

    NodeTestContext node;
    Node* db = nullptr;
};
