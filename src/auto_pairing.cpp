// Automatic pairing: the steps in order, from the offset vote to the matching.
#include "auto_pairing.h"

#include "auto_times.h"

auto_result pair_automatically(const side_times& times, const auto_settings& settings,
                               auto_work& work) {
  auto_result result;
  result.evidence = weigh_reference(times, settings.reference_delta, settings.window, work);
  const reference_evidence& evidence = result.evidence;
  result.step = file_time_step(times, work);
  if (!evidence.vote.found && !settings.has_reference) {
    return result;
  }
  // The images' offset wins over a reference only when it pairs far more.
  const bool images_win = evidence.vote.found &&
                          2 * evidence.image_pairs >= evidence.smaller_side &&
                          evidence.image_pairs >= 2 * evidence.reference_pairs &&
                          evidence.image_pairs > evidence.reference_pairs;
  const std::int64_t seed =
      !settings.has_reference || images_win ? evidence.vote.delta : settings.reference_delta;
  const delta_line constant{work.left_present > 0 ? left_time(times, work, 0) : 0,
                            static_cast<double>(seed), 0};
  // The first fit sees only pairs near the seed; the second follows the drift to the ends.
  const delta_line first =
      fit_delta_line(times, constant, settings.window, result.step, work, result.fit_pairs);
  const delta_line fitted =
      fit_delta_line(times, first, settings.window, result.step, work, result.fit_pairs);
  // Fewer than three pairs, or pairs for less than half of the smaller side, prove no offset.
  constexpr std::int32_t fewest_pairs = 3;
  const std::int32_t agreeing = count_pairs_along(times, work, fitted, settings.window);
  result.trusted = agreeing >= fewest_pairs && 2 * agreeing >= evidence.smaller_side;
  if (!result.trusted && !settings.has_reference) {
    return result;
  }
  if (result.trusted) {
    result.used_images = settings.has_reference && images_win;
    result.line = fitted;
    result.tolerance = learn_tolerance(times, result.line, result.step, settings.window, work);
  } else {
    result.line = {constant.origin, static_cast<double>(settings.reference_delta), 0};
    result.tolerance = settings.window;
  }
  result.best = match_in_order(times, result.line, result.tolerance, result.step, work);
  return result;
}
