#include "host/startup.h"

int main(int argc, char** argv) { return core::host::Main(argc, argv); }
