// A socket of the test's own on the launcher's instance port (127.0.0.1:23164), as another
// copy or another program would hold it. Used by the instance-lock and shell tests.
#pragma once

namespace testsupport {

// A socket bound to the instance port (SO_REUSEADDR, as the launcher binds) and, with
// listening, listening; -1 when the port could not be taken. The caller closes it.
int takeInstancePort(bool listening);

}  // namespace testsupport
