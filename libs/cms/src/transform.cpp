#include "ostrel/cms/transform.hpp"

#include "ostrel/base/panic.hpp"

namespace ostrel::cms {

std::expected<std::shared_ptr<const Transform>, CmsError> Transform::with_options(const Profile&,
                                                                                  const Profile&,
                                                                                  const TransformOptions&) {
  return std::unexpected(CmsError::not_available());
}

void Transform::eval_fast(std::span<const float>, std::span<float>) const {
  // with_options never succeeds in this build, so no transform exists to be evaluated.
  base::panic("colour management is not available in this build");
}

}  // namespace ostrel::cms
