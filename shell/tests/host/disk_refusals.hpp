// The test driver's stand-ins for the C library's pwrite and fsync, which the host's file writing
// calls: they refuse the writes or the flushes of files in one folder, as a failing disk refuses
// them, and pass everything else on to the system untouched.
#pragma once

#include <filesystem>

namespace tansy::test {

enum class DiskCall { write, flush };

// From now on `call` on a file in `folder` (not in folders below it) fails with `error`. Made
// before the host starts, so that no thread reads the refusals while they change.
void refuse_disk_calls(DiskCall call, const std::filesystem::path& folder, int error);

}  // namespace tansy::test
