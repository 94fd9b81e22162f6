// The host interface: the environment around the document (files, rendering, printing, a viewport)
// as the command handlers see it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/refusal.hpp"
#include "kernel/geom/math.hpp"
#include "kernel/model/import_scene.hpp"

namespace zuv::kernel {
class Document;
}

namespace zuv::api::host {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

/// The named views; on the wire "iso", "front", "back", "left", "right", "top", "bottom".
enum class StandardView { Iso, Front, Back, Left, Right, Top, Bottom };

/// The view whose wire word is exactly `text`, or none.
std::optional<StandardView> view_from_wire(std::string_view text);
/// The debug form: the variant name ("Iso", ...).
std::string_view debug_name(StandardView v);

enum class Projection { Perspective, Parallel, Unspecified };

/// An explicit camera read from command params.
struct ExplicitCamera {
  kernel::Point3 eye;
  kernel::Point3 target;
  std::optional<kernel::Vec3> up;
  std::optional<double> fov_deg;
  Projection projection = Projection::Unspecified;
  bool operator==(const ExplicitCamera&) const = default;
};

/// The explicit camera and/or standard view read from command params (never both when parsed).
struct CameraRequest {
  std::optional<ExplicitCamera> camera;
  std::optional<StandardView> view;
  bool operator==(const CameraRequest&) const = default;
};

struct SnapshotRequest {
  std::optional<std::uint64_t> scene;
  std::optional<ExplicitCamera> camera;
  std::optional<StandardView> view;
  std::optional<std::string> path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool include_ids = false;
};

struct SnapshotResult {
  Bytes png;
  std::vector<std::string> id_palette;  ///< empty unless ids were asked for
  std::optional<Bytes> id_buffer;       ///< present exactly when ids were asked for
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct LineDrawingRequest {
  std::optional<std::uint64_t> scene;
  std::optional<ExplicitCamera> camera;
  std::optional<StandardView> view;
  double scale = 1.0;
  bool include_hidden = false;
  bool include_soft = false;
  bool svg = false;  ///< output form: SVG text when true, segments otherwise
};

struct LineDrawingResult {
  struct Segment {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  };
  bool has_bounds = false;
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  std::vector<Segment> segments;
  std::vector<std::string> kinds;       ///< one kind name per segment
  std::vector<std::string> entity_ids;  ///< one entity id per segment
  std::optional<std::string> svg;
  std::uint64_t segment_count = 0;
};

enum class Orientation { Portrait, Landscape, Auto };

/// The validated print settings the print command hands to the host, carried unchanged.
struct PrintPdfParams {
  std::optional<std::uint64_t> scene;
  std::optional<ExplicitCamera> camera;
  std::optional<StandardView> view;
  std::string scale_label;
  std::optional<std::string> title;
  std::optional<std::string> path;
  double paper_w = 0, paper_h = 0;
  double margin_mm = 0, scale = 0, overlap_mm = 0;
  bool scaled = false;
  bool line_art = false;
  bool include_hidden = false, title_block = false, scale_bar = false, marks = false;
  bool metric = true;
  Orientation orientation = Orientation::Auto;
};

struct PrintPdfResult {
  Bytes pdf;
  std::uint32_t pages = 0;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
};

/// The length unit of a file that carries none of its own; on the wire "m", "mm", "cm", "in".
enum class LengthUnit { Metre, Millimetre, Centimetre, Inch };

/// The length of one unit in metres.
double metres_per(LengthUnit unit);

/// The import options read from command params.
struct ImportOptions {
  /// The unit of a file that carries none of its own (STL); when the params named none, or one
  /// not known, the refusal the host answers for such a file instead. A file with units of its
  /// own ignores this, so that refusal comes only once the host knows the file needs units.
  std::expected<LengthUnit, Refusal> units;
};

/// What an import added and left out: the report of the document's ingestion.
using ImportReport = kernel::import::ImportReport;

template <class T>
using Outcome = std::expected<T, Refusal>;

/// The refusal of a host that lacks a capability: code `host_capability_missing`, detail {"capability": ...}.
Refusal unsupported(std::string_view capability);

/// The environment of the command handlers. The first nine operations are the host's own; the last five
/// have the answers of a host without a window unless overridden.
class Host {
 public:
  virtual ~Host() = default;

  /// Replaces the document by a new empty one.
  virtual Outcome<void> new_document(kernel::Document& doc) = 0;
  /// Replaces the document by the one read from `path`.
  virtual Outcome<void> open_document(kernel::Document& doc, const std::string& path) = 0;
  /// Writes the document to `path` (or its remembered path); bytes when the host hands them back instead.
  virtual Outcome<std::optional<Bytes>> save_document(const kernel::Document& doc,
                                                      const std::optional<std::string>& path) = 0;
  /// Exports in `format`; bytes when the host hands them back instead of writing `path`.
  virtual Outcome<std::optional<Bytes>> export_document(const kernel::Document& doc, const std::string& format,
                                                        const std::optional<std::string>& path,
                                                        std::uint32_t segments_per_turn) = 0;
  /// Merges a foreign file into the document; answers the import report.
  virtual Outcome<ImportReport> import_document(kernel::Document& doc, const std::string& path,
                                                const ImportOptions& options) = 0;
  virtual Outcome<SnapshotResult> snapshot(const kernel::Document& doc, const SnapshotRequest& request) = 0;
  virtual Outcome<void> write_snapshot(const std::string& path, const Bytes& bytes) = 0;
  virtual Outcome<LineDrawingResult> line_drawing(const kernel::Document& doc, const LineDrawingRequest& request) = 0;
  virtual Outcome<PrintPdfResult> print_pdf(const kernel::Document& doc, const PrintPdfParams& params) = 0;

  /// One JSON value per open document; none by default.
  virtual std::vector<Json> documents() { return {}; }
  /// Default: refused, "move the viewport camera".
  virtual Outcome<void> set_camera(const CameraRequest& request);
  /// Default: refused, "frame the viewport to fit the model".
  virtual Outcome<void> zoom_extents();
  /// Default: refused, "set the display unit format".
  virtual Outcome<void> set_display_units(const std::string& format);
  /// Called after a scene's state was written into the document; default: nothing to do.
  virtual Outcome<void> scene_applied(std::uint64_t scene_sid) {
    (void)scene_sid;
    return {};
  }
};

}  // namespace zuv::api::host
