/*
 * Hands the command line to runMain, whose result becomes the exit status.
 */
#include "Corvane/App.h"

int main(int argc, char* argv[]) {
    return corvane::app::runMain(argc, argv);
}
