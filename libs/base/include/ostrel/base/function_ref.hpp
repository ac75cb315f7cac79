#pragma once
// A non-owning reference to a callable, cheap to pass by value. The callable must outlive the call.

#include <memory>
#include <type_traits>
#include <utility>

namespace ostrel::base {

template <class Sig>
class FunctionRef;

template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, A...>)
  FunctionRef(F&& f) noexcept {  // NOLINT: implicit by design
    using Fn = std::remove_reference_t<F>;
    if constexpr (std::is_function_v<Fn> || std::is_pointer_v<std::remove_cvref_t<F>>) {
      // A plain function: keep its address, which is not an object pointer.
      auto* fp = static_cast<std::add_pointer_t<std::remove_pointer_t<std::remove_cvref_t<Fn>>>>(f);
      call_ = [](Target t, A... a) -> R {
        return reinterpret_cast<decltype(fp)>(t.fn)(std::forward<A>(a)...);
      };
      target_.fn = reinterpret_cast<void (*)()>(fp);
    } else {
      target_.obj = const_cast<void*>(static_cast<const void*>(std::addressof(f)));
      call_ = [](Target t, A... a) -> R { return (*static_cast<Fn*>(t.obj))(std::forward<A>(a)...); };
    }
  }

  R operator()(A... a) const { return call_(target_, std::forward<A>(a)...); }

 private:
  union Target {
    void* obj;
    void (*fn)();
  };
  Target target_{};
  R (*call_)(Target, A...);
};

}  // namespace ostrel::base
