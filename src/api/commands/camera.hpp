// The one reader of camera specifications in command params: an explicit camera or a
// standard view name, never both.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "api/host.hpp"
#include "api/params.hpp"
#include "api/refusal.hpp"

namespace zuv::api::commands::camera {

/// The camera object of params. A null camera counts as absent (read it as optional).
struct RawCamera {
  std::array<double, 3> eye{};
  std::array<double, 3> target{};
  std::optional<std::array<double, 3>> up;
  std::optional<std::string> projection;
  std::optional<double> fov_deg;

  static constexpr std::string_view record_name = "RawCamera";
  static constexpr auto fields() {
    using P = RawCamera;
    return std::tuple{params::field("eye", &P::eye), params::field("target", &P::target), params::field("up", &P::up),
                      params::field("projection", &P::projection), params::field("fov_deg", &P::fov_deg)};
  }
};

/// Checks a camera and a view name together: both given is "camera and view are mutually
/// exclusive"; a projection other than "perspective"/"parallel" and a view name other than
/// the seven lower-case names are InvalidParams. Both absent gives an empty request.
/// Eye, target, up and field of view pass unchecked.
[[nodiscard]] std::expected<host::CameraRequest, CmdError> parse_camera_or_view(const std::optional<RawCamera>& camera,
                                                                                const std::optional<std::string>& view);

/// The stable id of a scene's public id: "scene_" and a hexadecimal number (optional "+", at
/// least one digit, at most 2^64 - 1); anything else is refused `unknown_scene`.
[[nodiscard]] std::expected<std::uint64_t, CmdError> resolve_scene_id(const std::string& text);

}  // namespace zuv::api::commands::camera
