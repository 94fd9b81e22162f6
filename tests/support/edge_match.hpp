// Whether the triangles of a mesh meet edge to edge: corners at identical positions are one
// vertex, and every edge is then used exactly twice, once in each direction. A T-junction, a
// slit, a dropped triangle or a flipped one shows as an unmatched edge.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zuv::fixtures {

/// What `edge_match` found.
struct EdgeMatch {
  std::size_t triangles = 0;
  std::size_t vertices = 0;   ///< distinct positions used by the triangles
  std::size_t collapsed = 0;  ///< triangles with two corners at one position
  std::size_t unmatched = 0;  ///< undirected edges not used exactly once each way
  std::string examples;       ///< the first few unmatched edges with their use counts

  [[nodiscard]] bool closed() const { return collapsed == 0 && unmatched == 0; }
  /// One line for a failure message.
  [[nodiscard]] std::string text() const {
    std::ostringstream s;
    s << triangles << " triangles, " << vertices << " vertices, " << collapsed << " collapsed, " << unmatched
      << " unmatched edges" << examples;
    return s.str();
  }
};

/// Checks the triangles `indices` (three per triangle) over `positions` (x, y, z per vertex).
/// Positions are compared by value, so -0 and +0 are one vertex.
template <class T>
EdgeMatch edge_match(std::span<const T> positions, std::span<const std::uint32_t> indices) {
  using Point = std::array<T, 3>;
  EdgeMatch m;
  std::map<Point, std::uint32_t> vertex_of;
  const auto weld = [&](std::uint32_t i) {
    const Point p{positions[3 * std::size_t{i}], positions[3 * std::size_t{i} + 1], positions[3 * std::size_t{i} + 2]};
    return vertex_of.try_emplace(p, static_cast<std::uint32_t>(vertex_of.size())).first->second;
  };
  // Per undirected edge (low, high): uses from low to high, uses from high to low.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::array<int, 2>> uses;
  for (std::size_t t = 0; t + 3 <= indices.size(); t += 3) {
    ++m.triangles;
    const std::array<std::uint32_t, 3> v{weld(indices[t]), weld(indices[t + 1]), weld(indices[t + 2])};
    if (v[0] == v[1] || v[1] == v[2] || v[2] == v[0]) {
      ++m.collapsed;
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t a = v[k], b = v[(k + 1) % 3];
      uses[{std::min(a, b), std::max(a, b)}][a < b ? 0 : 1] += 1;
    }
  }
  m.vertices = vertex_of.size();
  std::vector<Point> points(vertex_of.size());
  for (const auto& [p, i] : vertex_of) points[i] = p;
  for (const auto& [edge, count] : uses) {
    if (count[0] == 1 && count[1] == 1) continue;
    if (++m.unmatched > 4) continue;
    std::ostringstream s;
    const auto put = [&](const Point& p) { s << "(" << p[0] << ", " << p[1] << ", " << p[2] << ")"; };
    s.precision(17);
    s << "; ";
    put(points[edge.first]);
    s << " to ";
    put(points[edge.second]);
    s << " used " << count[0] << " + " << count[1] << " times";
    m.examples += s.str();
  }
  return m;
}

/// Checks a triangle soup: nine coordinates per triangle, the corners in winding order.
template <class T>
EdgeMatch edge_match_soup(std::span<const T> corners) {
  std::vector<std::uint32_t> indices(corners.size() / 3);
  for (std::uint32_t i = 0; i < indices.size(); ++i) indices[i] = i;
  return edge_match(corners, std::span<const std::uint32_t>(indices));
}

}  // namespace zuv::fixtures
