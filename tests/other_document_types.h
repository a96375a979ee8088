#pragma once
// The headers of a writer module's call as another build of the program had them: this build's,
// and a member more in the document. The identity the build makes of them (tests/CMakeLists.txt)
// is the one of a module built before or after a change of the document's types.
#include "writer_module.h"

struct DocumentOfAnotherBuild {
  QuillDocument document;
  int addedMember = 0;
};
