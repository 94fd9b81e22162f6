// Declaration of the PDF print: standard or scaled, tiled across pages.
#include "api/decls/families.hpp"

namespace zuv::api::decls {
namespace {

// Declares one command: `print_params` builds the request schema, and `declare_print` joins it
// with the refusals and the result. No param is required, so {} fits. Defaults stand only in the
// description texts, not in a "default" key, so they must be kept in step with the handler by
// hand. "paper" takes any string or a {w_mm, h_mm} object; the named sizes are not enforced by the
// schema. "scale" is paper over model: at 0.1, 1000 mm of model take 100 mm of paper.
Json print_params() {
  return closed({
      {"paper", described(one_of({str(), object({{"w_mm", number()}, {"h_mm", number()}}, {"w_mm", "h_mm"})}),
                          "\"letter\" | \"legal\" | \"tabloid\" | \"a5\" | \"a4\" | \"a3\" (default a4) or {w_mm, "
                          "h_mm}")},
      {"orientation", described(enum_of({"auto", "portrait", "landscape"}),
                                "defaults to auto (fewer tiles; standard follows the view's aspect)")},
      {"margin_mm", number("defaults to 12.7 (½ in)")},
      {"mode", described(enum_of({"scaled", "standard"}), "defaults to scaled")},
      {"scale", number("scaled: paper/model, defaults to 0.1 (1:10)")},
      {"scale_label", str("title-block scale text; defaults to the ratio (\"1:10\")")},
      {"camera", any_object("as zuv.view.snapshot; scaled prints use its direction with parallel projection")},
      {"view", named_view()},
      {"scene", str()},
      {"style", described(enum_of({"line_art", "shaded"}), "defaults to line_art (vector)")},
      {"include_hidden", boolean("line art: dashed hidden lines")},
      {"title_block", boolean("defaults to true")},
      {"scale_bar", boolean("defaults to true")},
      {"marks", boolean("crop/trim marks and neighbour labels; defaults to true")},
      {"overlap_mm", number("tile overlap band, defaults to 10; 0 for none")},
      {"units", described(enum_of({"metric", "imperial"}), "scale-bar family, defaults to metric")},
      {"title", str("title-block document name; defaults to the document's")},
      {"path", str("write the PDF here instead of returning it inline")},
  });
}

}  // namespace

void declare_print(Table& table) {
  // The refusals come from the list shared with the line drawing, so a change there reaches this
  // entry too. "pdf_base64" and "path" are both optional because the output goes either inline or
  // to a file, while the page counts are required in both cases.
  table.add({
      .name = "zuv.print.pdf",
      .command_class = CommandClass::solitary,
      .summary = "Print the document to a PDF the way File ▸ Print… does: standard (one page, the view as-is) or "
                 "scaled (parallel projection at an exact drawing scale, tiled across pages with overlap bands, "
                 "crop/trim marks, a scale bar, and a title block). Line art is vector (hidden lines removed); shaded "
                 "is a software-rasterized bitmap per page. Bytes base64 inline, or written to path.",
      .refusals = hidden_line_refusals(),
      .params = print_params(),
      .result = object(
          {
              {"pdf_base64", str("present only when path was not given")},
              {"path", str()},
              {"pages", integer()},
              {"cols", integer()},
              {"rows", integer()},
          },
          {"pages", "cols", "rows"}),
  });
}

}  // namespace zuv::api::decls
