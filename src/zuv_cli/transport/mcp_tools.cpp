// The seven MCP tools: their listing (names, descriptions, input schemas) and the routing of
// a tool call to its protocol method.
#include "zuv_cli/transport/mcp_tools.hpp"

#include <fmt/format.h>

#include "zuv_cli/host/text_util.hpp"

namespace zuv::zuv_cli::mcp {
namespace {

using json = nlohmann::json;

// Describes the tools to the client and turns a call to one of them into a protocol method with
// params. generate_tools assembles the list from one builder per tool, leaving out those whose
// command the registry lacks or the profile does not grant; route_tool does the reverse step by
// name, and tool_result wraps the reply. The names in the builders and in route_tool are separate
// literals and must be changed together, as must the schemas and the params the commands read.
json views() { return json::array({"iso", "front", "back", "left", "right", "top", "bottom"}); }

// Without a required list the member is left out, not written as null. additionalProperties is
// false at this level only; objects nested in the properties set their own rules.
json object_schema(json properties, json required = nullptr) {
  json schema = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  if (!required.is_null()) schema["required"] = std::move(required);
  return schema;
}

// The three members are the ones MCP defines for a listed tool; "inputSchema" holds a JSON Schema,
// and the description is what the client's model reads to choose a tool.
json tool(std::string_view name, std::string_view description, json schema) {
  return {{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

// Takes no arguments, and route_tool passes an empty object whatever the client sends.
json capabilities_tool() {
  return tool("zuv_capabilities",
              "Every command this server can run, with exact parameters, results, and the refusals "
              "each one can answer. Call this first — it is generated from the same registry the "
              "server dispatches through, so it cannot drift from what actually works.",
              object_schema(json::object()));
}

json transact_tool() {
  // Written by hand instead of through object_schema, so an item may hold keys beyond these three.
  // Only "method" is required: a command without "as" simply has no label to refer to.
  json item = {{"type", "object"},
               {"properties",
                {{"method", {{"type", "string"}}}, {"as", {{"type", "string"}}}, {"params", {{"type", "object"}}}}},
               {"required", json::array({"method"})}};
  return tool(
      "zuv_transact",
      "Run zuv.* commands in order as one undo entry. Every edit goes through this. Put a "
      "draw and the extrude that consumes it in the SAME call, labeling the draw with "
      "\"as\" and referencing its result: {\"$ref\": \"rect#/region_id\"} for an id, "
      "{\"$face\": \"circle#face\"} for a face it just cut. If any command refuses, none of "
      "them applied.",
      object_schema({{"label", {{"type", "string"}}}, {"commands", {{"type", "array"}, {"items", std::move(item)}}}},
                    json::array({"commands"})));
}

// The schema accepts any string as the method; the restriction to read-only commands is enforced
// in route_tool.
json query_tool() {
  return tool(
      "zuv_query",
      "Run one read-only command (zuv.query.*, zuv.meta.*, zuv.attr.get) — measuring, "
      "resolving an id, listing faces, raycasting. Nothing here changes the document. Use "
      "zuv_transact for anything that does.",
      object_schema({{"method", {{"type", "string"}}}, {"params", {{"type", "object"}}}}, json::array({"method"})));
}

// Takes no arguments, as route_tool sends the scene query with an empty object.
json describe_scene_tool() {
  return tool("zuv_describe_scene",
              "What is in the document right now: every object, group, component and sketch, with "
              "names, ids, bounding boxes, and whether each solid is watertight. Call this before "
              "changing an existing model, and after building to confirm you made what you intended.",
              object_schema(json::object()));
}

// No property is required, so an empty call is valid. A width or height must be a whole number
// from 16 to 2048: 2048 fits the schema, 2049 does not. With a live backend, a path taken from the
// params is written by this process after the reply arrives.
json snapshot_tool() {
  return tool("zuv_snapshot",
              "Render the document to a PNG so you can SEE what you built instead of inferring it from "
              "numbers. Worth doing after anything with a shape you are unsure of. Pass a path to write "
              "the file; the inline bytes get large fast.",
              object_schema({{"view", {{"type", "string"}, {"enum", views()}}},
                             {"camera", {{"type", "object"}}},
                             {"width", {{"type", "integer"}, {"minimum", 16}, {"maximum", 2048}}},
                             {"height", {{"type", "integer"}, {"minimum", 16}, {"maximum", 2048}}},
                             {"include_ids", {{"type", "boolean"}}},
                             {"path",
                              {{"type", "string"},
                               {"description",
                                "write the PNG here instead of returning it inline — the inline bytes can "
                                "exceed an MCP tool result's size budget at any useful resolution"}}}}));
}

// "paper" has no type because it may be a size name or an object such as {"w_mm": 210, "h_mm":
// 297}. "scale" is paper length over model length: at 0.1, a model edge of 2000 mm is drawn 200 mm
// long.
json print_pdf_tool() {
  return tool(
      "zuv_print_pdf",
      "Print the document to a PDF the way File ▸ Print… does — a drawing at an exact scale "
      "(default 1:10, parallel projection, hidden lines removed, tiled across pages with a scale "
      "bar and title block), or a one-page standard view. Pass a path; the inline bytes get large.",
      object_schema(
          {{"view", {{"type", "string"}, {"enum", views()}}},
           {"camera", {{"type", "object"}}},
           {"paper", {{"description", "letter | legal | tabloid | a5 | a4 | a3 (default a4), or {w_mm, h_mm}"}}},
           {"orientation", {{"type", "string"}, {"enum", json::array({"auto", "portrait", "landscape"})}}},
           {"mode", {{"type", "string"}, {"enum", json::array({"scaled", "standard"})}}},
           {"scale", {{"type", "number"}, {"description", "paper/model, e.g. 0.1 for 1:10, 1 for full size"}}},
           {"style", {{"type", "string"}, {"enum", json::array({"line_art", "shaded"})}}},
           {"include_hidden", {{"type", "boolean"}}},
           {"units", {{"type", "string"}, {"enum", json::array({"metric", "imperial"})}}},
           {"title", {{"type", "string"}}},
           {"path", {{"type", "string"}, {"description", "write the PDF here instead of returning it inline"}}}}));
}

// Shares the list of view names with the snapshot and PDF tools. "format" chooses between an SVG
// and plain segments, and nothing is required.
json line_drawing_tool() {
  return tool("zuv_line_drawing",
              "A hidden-line drawing of the document from a view or camera: visible edges, "
              "curved-wall silhouettes, section-cut outlines, optionally dashed hidden lines — as a "
              "true-size SVG at a drawing scale (pass a path) or raw 2D segments.",
              object_schema({{"view", {{"type", "string"}, {"enum", views()}}},
                             {"camera", {{"type", "object"}}},
                             {"format", {{"type", "string"}, {"enum", json::array({"svg", "segments"})}}},
                             {"scale", {{"type", "number"}}},
                             {"include_hidden", {{"type", "boolean"}}},
                             {"path", {{"type", "string"}}}}));
}

// The null test has to come first, since the profile is asked about the name in the declaration. A
// command the registry does not know is not offered under any profile.
bool offered(const api::Registry& registry, api::Profile profile, std::string_view method) {
  const api::CommandDecl* decl = registry.get(method);
  return decl != nullptr && api::Profile::grants(profile, decl->name);
}

}  // namespace

json generate_tools(const api::Registry& registry, api::Profile profile) {
  // These four are listed under every profile; the three below depend on the registry and the
  // profile. With none of those granted the list has four entries, with all of them seven.
  json tools = json::array({capabilities_tool(), transact_tool(), query_tool(), describe_scene_tool()});
  if (offered(registry, profile, "zuv.view.snapshot")) tools.push_back(snapshot_tool());
  if (offered(registry, profile, "zuv.print.pdf")) tools.push_back(print_pdf_tool());
  if (offered(registry, profile, "zuv.view.line_drawing")) tools.push_back(line_drawing_tool());
  return tools;
}

// Tools that take arguments pass them on unchecked together with their repeated-key notes, leaving
// validation to the command. Tools without arguments send an empty object and empty notes,
// ignoring what came in.
std::expected<ToolRoute, JsonRpcErr> route_tool(const api::Registry& registry, std::string_view name,
                                                const json& arguments, const api::RepeatedKeys& repeated) {
  if (name == "zuv_capabilities") return ToolRoute{"zuv.meta.capabilities", json::object(), {}};
  if (name == "zuv_transact") return ToolRoute{"zuv.doc.transact", arguments, repeated};
  if (name == "zuv_describe_scene") return ToolRoute{"zuv.query.scene", json::object(), {}};
  if (name == "zuv_snapshot") return ToolRoute{"zuv.view.snapshot", arguments, repeated};
  if (name == "zuv_print_pdf") return ToolRoute{"zuv.print.pdf", arguments, repeated};
  if (name == "zuv_line_drawing") return ToolRoute{"zuv.view.line_drawing", arguments, repeated};
  if (name == "zuv_query") {
    // For arguments that are not an object, m is end(), and the first test below returns before m
    // is read.
    auto m = arguments.is_object() ? arguments.find("method") : arguments.end();
    if (!arguments.is_object() || m == arguments.end() || !m->is_string())
      return std::unexpected(JsonRpcErr::invalid_params("zuv_query needs a \"method\""));
    const std::string& method = m->get_ref<const std::string&>();
    const api::CommandDecl* decl = registry.get(method);
    // An unknown command and one that may change the document get the same refusal, so a typing
    // error in the method is also reported as not read-only.
    if (decl == nullptr || decl->command_class != api::CommandClass::read_only)
      return std::unexpected(JsonRpcErr::invalid_params(
          fmt::format("zuv_query only accepts read-only commands; \"{}\" is not one (use zuv_transact)", method)));
    // Unlike the other tools, the query's arguments wrap the real params. For {"method": M,
    // "params": {"a": 1}} the route is M with {"a": 1}, and the notes are narrowed to "params" to
    // match. Missing params become an empty object.
    auto p = arguments.find("params");
    if (p == arguments.end()) return ToolRoute{method, json::object(), {}};
    return ToolRoute{method, *p, repeated.of_member("params")};
  }
  return std::unexpected(JsonRpcErr::invalid_params(fmt::format("unknown tool \"{}\"", name)));
}

// The whole reply, errors included, becomes one text item. It is JSON inside a JSON string, so a
// client parses the text once more to reach the command's result; its quotes are escaped when the
// outer frame is encoded.
json tool_result(const json& reply) {
  return {{"content", json::array({{{"type", "text"}, {"text", compact(reply)}}})}};
}

}  // namespace zuv::zuv_cli::mcp
