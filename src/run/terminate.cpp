// The program's own terminate handler, for an exception that nothing catches
// (the C++ runtime's out of memory, for instance): one line on standard error,
// then an abnormal end, as a crash would.
//
// The runtime's default handler names the exception's type, and for that it
// brings a demangler of about 60 KB into the executable; the self-check reads
// every byte of the file at each start. Defining the runtime's initial handler
// here, under the runtime's own name for it, keeps the default one out of the
// link, together with --gc-sections, which drops the runtime's one other use
// of it (unused code). The file is a source of the vormast executable, not of
// its library: from the library, nothing would pull it in before the
// runtime's own definition.
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

[[noreturn]] void Terminate() noexcept {
  const char* what = "no exception";
  if (std::exception_ptr current = std::current_exception()) {
    what = "an exception of no standard type";
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& exception) {
      what = exception.what();
    } catch (...) {
    }
  }
  std::fputs("vormast: stopped by an internal error: ", stderr);
  std::fputs(what, stderr);
  std::fputs("\n", stderr);
  std::abort();
}

}  // namespace

namespace __cxxabiv1 {
std::terminate_handler __terminate_handler = Terminate;
}  // namespace __cxxabiv1
