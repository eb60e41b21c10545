// A library of the program's folder for the loading tests.
extern "C" int NuvoTestLibraryAnswer() { return 42; }
