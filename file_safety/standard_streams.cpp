#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace peim::file_safety {

bool OpenClosedStandardStreams() {
  for (int Fd = STDIN_FILENO; Fd <= STDERR_FILENO; ++Fd) {
    if (::fcntl(Fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open takes the lowest free descriptor: this one, as the lower ones are open.
    const int Opened = ::open("/dev/null", Fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (Opened != Fd) return false;
  }
  return true;
}

}  // namespace peim::file_safety
