// The demo program: hands control to the toolkit's entry point, which makes
// the application object (CorvaneApp) and runs it.
#include <wx/app.h>

int main(int argc, char **argv) { return wxEntry(argc, argv); }
