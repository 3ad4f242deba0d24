#include "platform/shared_mapping.h"

#include <sys/mman.h>

namespace platform {

SharedMapping::~SharedMapping() { ::munmap(bytes_, size_); }

}  // namespace platform
