#include "entry_point.h"
#include "platform/crash_exit.h"

#ifdef _WIN32

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/utf16.h"

// Windows hands the arguments over in UTF-16 (the exe is linked with
// -municode); the ANSI form would lose every name outside the code page.
// The program works in UTF-8, so they are converted once, here.
int wmain(int argc, wchar_t** argv) {
  tf::platform::EndProcessOnFault();
  // The tool writes "\n" and means it: no "\r\n" on the standard streams.
  for (std::FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(tf::platform::Utf8(argv[i]));
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return tf::RunMain(argc, pointers.data());
}

#else

int main(int argc, char** argv) {
  tf::platform::EndProcessOnFault();
  return tf::RunMain(argc, argv);
}

#endif
