#pragma once

namespace quillmere::app {

// The program: prepares the process, builds the application and its command set, runs setup, serves
// the chosen transport and runs the exit pass. Returns the process exit status.
//   quillmere                          JSON lines on standard input/output
//   quillmere invoke COMMAND [JSON]    one command; its answer is the last line of standard output
int run(int argc, char** argv);

}  // namespace quillmere::app
