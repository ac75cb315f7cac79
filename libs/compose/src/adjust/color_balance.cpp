/*
 * Evaluates Color Balance for one channel value, working out the form's constants anew on each
 * call.
 */
#include "ostrel/compose/adjust/color_balance.hpp"

#include "adjust/forms.hpp"

namespace ostrel::compose::adjust {

float color_balance_channel(const doc::adjust::ColorBalance& balance, bool preserve_luminosity, int channel,
                            float x) {
  return detail::ColorBalanceForm(balance, preserve_luminosity, channel)(x);
}

}  // namespace ostrel::compose::adjust
