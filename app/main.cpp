/*
 * Passes the command line on; runApplication's result becomes the exit code.
 */
#include "app/shell/Launch.h"

int main(int argc, char **argv) { return kippet::app::runApplication(argc, argv); }
