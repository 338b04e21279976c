// Standard input, output and error opened on /dev/null when the process
// starts with them closed, so that the next file a tool opens (a lock, a
// temporary) never takes descriptor 1 and receives the report.
#ifndef PEIM_FILE_SAFETY_STANDARD_STREAMS_H_
#define PEIM_FILE_SAFETY_STANDARD_STREAMS_H_

namespace peim::file_safety {

// Call first in main. Returns false when a closed one could not be opened
// (the tool then cannot trust its descriptors and should exit).
bool OpenClosedStandardStreams();

}  // namespace peim::file_safety

#endif  // PEIM_FILE_SAFETY_STANDARD_STREAMS_H_
