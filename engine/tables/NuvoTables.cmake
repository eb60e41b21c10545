# Build-time tables: nuvo_table_sources(TARGET FORMAT) generates FORMAT_tables.h and .cpp from
# engine/tables/FORMAT/*.txt with engine/tables/FORMAT.py and compiles them into TARGET; its
# code and its dependents include "tables/FORMAT_tables.h". The generator runs on the build
# machine, so cross builds use it too.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(NUVO_TABLES_DIR ${CMAKE_CURRENT_LIST_DIR})

function(nuvo_table_sources target format)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/tables)
  file(GLOB inputs CONFIGURE_DEPENDS ${NUVO_TABLES_DIR}/${format}/*.txt)
  add_custom_command(
    OUTPUT ${out}/${format}_tables.h ${out}/${format}_tables.cpp
    COMMAND Python3::Interpreter -B ${NUVO_TABLES_DIR}/generate.py ${format}
            ${NUVO_TABLES_DIR}/${format} ${out}
    DEPENDS ${NUVO_TABLES_DIR}/generate.py ${NUVO_TABLES_DIR}/tablegen.py
            ${NUVO_TABLES_DIR}/${format}.py ${inputs}
    COMMENT "Tables: ${format}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out}/${format}_tables.cpp ${out}/${format}_tables.h)
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
endfunction()
