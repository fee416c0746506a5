// How the Wine that runs the Windows programs reads a va_list: one call of
// the C run time's _vsnprintf with a block that reads safely both as Windows
// passes a va_list and as the Linux AAPCS64 record (wine_faults.h). Exit code
// 0 when Wine reads it as Windows does; 77 (the test is skipped, with the
// reason) when it reads the AAPCS64 record, as Debian's arm64 Wine 8.0 does;
// there any v*printf into a buffer with an argument, such as
//   _vsnprintf(text, n, "%08X", args)   (args from va_start, holding 0x1234)
// faults on a read of address 0x1234.
#include <wine_faults.h>

#include <cstdio>
#include <string>

int main() {
  std::string why = wine_faults::VaListMisread();
  if (why.empty()) {
    std::printf("Wine reads a va_list as Windows passes it\n");
    return 0;
  }
  std::printf("%s\n", why.c_str());
  return 77;
}
