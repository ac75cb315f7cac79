/*
 * Converts single colours between sRGB, Lab and CMYK. Lab is computed directly, while CMYK goes
 * through a pair of linked profile transforms: those of the space installed on the calling thread,
 * else the process-wide defaults, else a plain formula. CmykSpace::for_profile builds such a pair
 * from profile bytes and remembers it in a mutex-guarded cache, and a Restore object installs it
 * for a scope. Conversions therefore take no profile argument and depend on what the thread has
 * installed.
 */
#include "ostrel/color/convert.hpp"

#include <atomic>
#include <cmath>
#include <mutex>

#include "cmyk_space_probe.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/transform.hpp"

namespace ostrel::color::convert {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Space = std::shared_ptr<const CmykSpace>;
using TransformPtr = std::shared_ptr<const cms::Transform>;

constexpr cms::TransformOptions LINK_OPTIONS{cms::Intent::RelativeColorimetric, true, true};

// Null means the default transforms. Each thread has its own value, so work handed to another
// thread does not inherit it and needs a Restore of its own there.
thread_local Space ACTIVE_CMYK;

float linearise(float v) {
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// The cube root has an unbounded slope at 0, so small values take a straight line instead. The
// pieces meet at t = 0.008856, where both give about 0.2069.
float lab_f(float t) {
  return t > 0.008856453f ? std::cbrt(t) : t / 0.12841856f + 0.13793103f;
}

// Inverse of lab_f, so its threshold is lab_f's value at the join: 0.20689656 cubed is about
// 0.008856.
float lab_g(float t) {
  return t > 0.20689656f ? t * t * t : (t - 0.13793103f) * 0.12841856f;
}

float clamp_unit(float v) {
  // NaN passes both tests, as the transforms and the encoder expect.
  if (v < 0.0f) v = 0.0f;
  if (v > 1.0f) v = 1.0f;
  return v;
}

float encode_srgb(float v) {
  v = clamp_unit(v);
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
}

// A failed link becomes null and its error is dropped; callers test for null and fall back.
TransformPtr link(const cms::Profile& source, const cms::Profile& destination) {
  auto t = cms::Transform::with_options(source, destination, LINK_OPTIONS);
  return t ? std::make_shared<const cms::Transform>(std::move(*t)) : nullptr;
}

const cms::Profile& srgb() { return *cms::Builtin(cms::Builtin::Srgb).profile(); }
const cms::Profile& coated() { return *cms::Builtin(cms::Builtin::CoatedCmyk).profile(); }

// Built once for the life of the process; absent when linking failed. Never destroyed, so worker
// threads still converting at exit find them intact.
const cms::Transform* default_cmyk_to_srgb() {
  static const TransformPtr* t = new TransformPtr(link(coated(), srgb()));
  return t->get();
}
const cms::Transform* default_srgb_to_cmyk() {
  static const TransformPtr* t = new TransformPtr(link(srgb(), coated()));
  return t->get();
}

struct CacheEntry {
  // Weak, so the cache does not keep a closed document's profile in memory; an expired reference
  // marks the entry for removal.
  std::weak_ptr<const Bytes> bytes;
  // May be null: the answer that this profile has no space of its own is remembered too.
  Space space;
};

struct Cache {
  std::mutex mutex;
  std::vector<CacheEntry> entries;
};

// Lives for the process, like the default transforms.
Cache& cache() {
  static Cache* c = new Cache;
  return *c;
}

std::atomic<std::size_t> profile_parses{0};

// Null covers bytes that do not parse, a profile that is not CMYK, the built-in profile and a
// failed link in either direction. A caller that installs the null gets the default transforms, so
// both directions always come from the same profile.
Space build_space(const Bytes& bytes) {
  profile_parses.fetch_add(1, std::memory_order_relaxed);
  auto profile = cms::Profile::parse(bytes);
  if (!profile || profile->color_space.kind() != cms::ColorSpace::Cmyk) return nullptr;
  // The built-in coated profile is left to the default transforms.
  if (profile->content_hash() == coated().content_hash()) return nullptr;
  TransformPtr to_srgb = link(*profile, srgb());
  if (!to_srgb) return nullptr;
  TransformPtr from_srgb = link(srgb(), *profile);
  if (!from_srgb) return nullptr;
  return std::make_shared<const CmykSpace>(std::move(to_srgb), std::move(from_srgb));
}

}  // namespace

std::array<float, 3> srgb_to_lab(float r, float g, float b) {
  r = linearise(r);
  g = linearise(g);
  b = linearise(b);
  // X and Z are divided by the white point so that white is neutral: for r = g = b = 1 the three
  // sums become about 1, giving L = 100 and a = b = 0. Y needs no division because its weights
  // already add up to 1.
  const float x = (0.436074f * r + 0.385064f * g + 0.14308f * b) / 0.96422f;
  const float y = 0.222504f * r + 0.716878f * g + 0.060618f * b;
  const float z = (0.013932f * r + 0.097104f * g + 0.714173f * b) / 0.82521f;
  const float fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

Rgb3 lab_to_srgb(float l, float a, float b) {
  const float fy = (l + 16.0f) / 116.0f;
  const float fx = fy + a / 500.0f;
  const float fz = fy - b / 200.0f;
  const float x = lab_g(fx) * 0.96422f;
  const float y = lab_g(fy);
  const float z = lab_g(fz) * 0.82521f;
  const float lr = 3.133856f * x - 1.616867f * y - 0.490615f * z;
  const float lg = -0.978768f * x + 1.916142f * y + 0.033454f * z;
  const float lb = 0.071945f * x - 0.228991f * y + 1.405243f * z;
  // Colours outside sRGB are clipped channel by channel here, so such a Lab colour does not come
  // back the same through srgb_to_lab.
  return {encode_srgb(lr), encode_srgb(lg), encode_srgb(lb)};
}

Rgb3 cmyk_to_rgb(float c, float m, float y, float k) {
  const float in[4] = {c, m, y, k};
  Rgb3 out{};
  if (const Space& space = ACTIVE_CMYK) {
    space->to_srgb().eval_fast(in, out.data());
    return out;
  }
  if (const cms::Transform* t = default_cmyk_to_srgb()) {
    t->eval_fast(in, out.data());
    return out;
  }
  // Reached only when the default link failed. Ink and black multiply: c = 0.5 with k = 0.5 leaves
  // red at 0.25.
  return {(1.0f - c) * (1.0f - k), (1.0f - m) * (1.0f - k), (1.0f - y) * (1.0f - k)};
}

Cmyk4 rgb_to_cmyk(float r, float g, float b) {
  const float clamped[3] = {clamp_unit(r), clamp_unit(g), clamp_unit(b)};
  Cmyk4 out{};
  if (const Space& space = ACTIVE_CMYK) {
    space->from_srgb().eval_fast(clamped, out.data());
    return out;
  }
  if (const cms::Transform* t = default_srgb_to_cmyk()) {
    t->eval_fast(clamped, out.data());
    return out;
  }
  // The naive formula reads the unclamped input.
  const float k = 1.0f - std::fmax(std::fmax(r, g), b);
  // Near black `w` would be about 0 and the divisions below would blow up, so black is returned as
  // pure K. Otherwise r, g, b = 0.5, 0.25, 0 give k = 0.5 and c, m, y = 0, 0.5, 1.
  if (k >= 0.999999f) return {0.0f, 0.0f, 0.0f, 1.0f};
  const float w = 1.0f - k;
  return {(1.0f - r - k) / w, (1.0f - g - k) / w, (1.0f - b - k) / w, k};
}

CmykSpace::CmykSpace(std::shared_ptr<const cms::Transform> to_srgb,
                     std::shared_ptr<const cms::Transform> from_srgb)
    : to_srgb_(std::move(to_srgb)), from_srgb_(std::move(from_srgb)) {}

// The key is the identity of the byte array, not its content: two arrays with equal bytes are
// parsed separately, so callers gain from sharing one pointer. A null profile gives null without
// touching the cache.
std::shared_ptr<const CmykSpace> CmykSpace::for_profile(const std::shared_ptr<const Bytes>& profile) {
  if (!profile) return nullptr;
  Cache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    // Cleaning on each lookup keeps the list down to profiles still alive, plus those that expired
    // since.
    std::erase_if(c.entries, [](const CacheEntry& e) { return e.bytes.expired(); });
    for (const CacheEntry& e : c.entries) {
      // Identity of the array, checked on a live reference: a freed array's address may be reused.
      if (e.bytes.lock() == profile) return e.space;
    }
  }
  // Parsing and linking run unlocked; two threads that miss together both build and both append,
  // and later lookups answer with the first entry.
  Space space = build_space(*profile);
  std::lock_guard lock(c.mutex);
  // Appended even when `space` is null, so an unusable profile is not parsed again on its next
  // lookup.
  c.entries.push_back({profile, space});
  return space;
}

const std::shared_ptr<const CmykSpace>& current_cmyk_space() noexcept {
  return ACTIVE_CMYK;
}

// Installs a space, or the defaults when given null, and keeps the former one for the destructor.
// Nested objects must end in reverse order on the thread that made them, since the destructor
// writes that thread's variable.
Restore::Restore(std::shared_ptr<const CmykSpace> install)
    : previous_(std::exchange(ACTIVE_CMYK, std::move(install))) {}

Restore::~Restore() {
  ACTIVE_CMYK = std::move(previous_);
}

namespace detail {

std::size_t cmyk_profile_parses() noexcept {
  return profile_parses.load(std::memory_order_relaxed);
}

// Expired entries count until the next for_profile lookup removes them.
std::size_t cmyk_cache_entries() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.entries.size();
}

bool has_default_cmyk_transforms() {
  return default_cmyk_to_srgb() != nullptr && default_srgb_to_cmyk() != nullptr;
}

}  // namespace detail

}  // namespace ostrel::color::convert
