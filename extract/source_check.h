// Whether a file is a .DTF database at all, looked at before any step reads it, so that a file
// of another kind (a text, a picture, random bytes) or one cut short inside its header is named
// for what it is instead of being taken through the steps.
//
// Nothing in a database header is a signature, and damage may hit the header too, so the test
// is lenient: a header counts when its version byte is 4 or 5 and the chunk index it names lies
// where a 32-bit position can reach; without one, any block from byte 3072 on that starts a form
// design or passes the data record limits still makes the file a database with a damaged
// header. Only a file with neither is said not to be one.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_services.h"

namespace kx {

enum class SourceKind {
  kDatabase,      // a database, or one whose blocks the steps may still salvage
  kEmpty,         // no byte at all
  kTooShort,      // shorter than the header the program reads (186 bytes)
  kNoHeader,      // no database header and no chunk in any block
  kEndsInHeader,  // a database header, but the file ends before byte 3072, where chunks start
};

struct SourceCheck {
  SourceKind kind = SourceKind::kDatabase;
  // In plain words, to follow the file's name ("is empty", "not a .DTF database (no database
  // header)", "the file ends at byte 1000, inside its header"); empty for kDatabase.
  std::string why;
};

// Looks at `file` (its header, and its blocks when the header does not look like one; the
// search stops at the first block that counts).
SourceCheck check_source(InputFile& file);

}  // namespace kx
