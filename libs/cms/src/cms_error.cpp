#include "ostrel/cms/cms_error.hpp"

namespace ostrel::cms {

CmsError CmsError::not_available() {
  return CmsError("colour management is not available in this build");
}

}  // namespace ostrel::cms
