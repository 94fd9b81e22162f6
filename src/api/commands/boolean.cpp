// Boolean and slice commands over the document's replacement edits.
#include "api/commands/boolean.hpp"

#include <string>
#include <tuple>

#include <fmt/format.h>

#include "api/ids.hpp"
#include "api/locate.hpp"
#include "api/params.hpp"
#include "kernel/base/error.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/solid_ops.hpp"
#include "kernel/ops/boolean.hpp"

namespace zuv::api::commands {
namespace boolean {
namespace {

// Serves the solid commands by turning client ids into kernel nodes, running one kernel edit and
// answering with the public ids of what it made. Params are read into small records, then ids and
// geometry are resolved, and the kernel is called last, so a bad param returns before the edit
// starts. The three boolean commands share one handler and differ only in the operation code bound
// at registration. Slice has its own handler because it takes one object and a plane.
struct BooleanParams {
  std::string a;
  std::string b;
  static constexpr std::string_view record_name = "P";
  static constexpr auto fields() {
    using P = BooleanParams;
    return std::tuple{params::field("a", &P::a), params::field("b", &P::b)};
  }
};

struct PlaneSpec {
  Json origin;
  Json normal;
  static constexpr std::string_view record_name = "PlaneSpec";
  static constexpr auto fields() {
    using P = PlaneSpec;
    return std::tuple{params::field("origin", &P::origin), params::field("normal", &P::normal)};
  }
};

struct SliceParams {
  std::string object;
  PlaneSpec plane;
  static constexpr std::string_view record_name = "P";
  static constexpr auto fields() {
    using P = SliceParams;
    return std::tuple{params::field("object", &P::object), params::field("plane", &P::plane)};
  }
};

// An unknown id is a refusal; an id of another kind of entity is a params error.
std::expected<kernel::NodeId, CmdError> operand_node(Ctx& ctx, const std::string& id) {
  auto entity = ctx.ids().resolve(id);
  if (!entity) return std::unexpected(unknown_entity(id));
  auto node = kernel::node_of(*entity);
  if (!node) return params_error(fmt::format("'{}' does not name an object, group, or instance", id));
  return *node;
}

// Widens the node variant to an entity reference to look up its stable id, then joins that id with
// the entity kind to form the public id. Call it after the edit, with a node the edit returned.
Json public_node_id(const kernel::Document& doc, const kernel::NodeId& n) {
  const kernel::EntityRef e = std::visit([](auto id) { return kernel::EntityRef{id}; }, n);
  const auto sid = doc.sid_of(e);
  ZUV_INVARIANT(sid.has_value(), "an entity this command just touched always carries a stable id");
  // Instance is the fallthrough: another alternative added to NodeId would be labelled an instance
  // here until it gets its own test.
  const kernel::EntityKind kind = std::holds_alternative<kernel::GroupId>(n)    ? kernel::EntityKind::Group
                                  : std::holds_alternative<kernel::ObjectId>(n) ? kernel::EntityKind::Object
                                                                                : kernel::EntityKind::Instance;
  return public_id(kind, *sid);
}

}  // namespace

CmdResult boolean_op(Ctx& ctx, const Json& params, std::uint8_t op) {
  auto p = params::read_params<BooleanParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  // Operand a is resolved before b, so when both ids are bad the error names a.
  auto a = operand_node(ctx, p->a);
  if (!a) return std::unexpected(a.error());
  auto b = operand_node(ctx, p->b);
  if (!b) return std::unexpected(b.error());
  auto done = kernel::boolean_nodes(ctx.doc, op, *a, *b);
  if (!done) return doc_refusal(done.error(), GroupedEdit::combine);
  return Json{{"result", public_node_id(ctx.doc, done->first)}};
}

CmdResult slice(Ctx& ctx, const Json& params) {
  auto p = params::read_params<SliceParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto entity = ctx.ids().resolve(p->object);
  // The pointer looks into `entity`, which therefore has to outlive the kernel call below. A group
  // or instance id gives null here and gets the same refusal as an unknown id, unlike in
  // operand_node.
  const kernel::ObjectId* object = entity ? std::get_if<kernel::ObjectId>(&*entity) : nullptr;
  if (object == nullptr) return std::unexpected(unknown_entity(p->object));
  auto origin = locate::resolve_point(ctx, p->plane.origin);
  if (!origin) return std::unexpected(origin.error());
  auto normal = locate::parse_dir(p->plane.normal);
  if (!normal) return std::unexpected(normal.error());
  // Only the direction of the normal counts; its length is divided out so that the offset below is
  // a true distance.
  const kernel::Vec3 n = *normal / normal->length();
  // The offset is the origin's distance along the unit normal: normal (0,0,2) with origin (1,2,3)
  // gives n = (0,0,1) and offset 3.
  const kernel::Plane plane{n, n.dot(origin->to_vec())};
  auto done = kernel::slice_object(ctx.doc, *object, plane);
  if (!done) return doc_refusal(done.error(), GroupedEdit::slice);
  // The kernel's pair holds the positive side first and the negative side second.
  return Json{{"negative", public_node_id(ctx.doc, kernel::NodeId{done->second})},
              {"positive", public_node_id(ctx.doc, kernel::NodeId{done->first})}};
}

}  // namespace boolean

void register_boolean(HandlerTable& table) {
  // A handler receives only the context and params, so each lambda supplies the operation code.
  // Slice already has that shape and is registered directly.
  table.add("zuv.solid.union",
            [](Ctx& ctx, const Json& p) { return boolean::boolean_op(ctx, p, kernel::boolean::kUnion); });
  table.add("zuv.solid.subtract",
            [](Ctx& ctx, const Json& p) { return boolean::boolean_op(ctx, p, kernel::boolean::kSubtract); });
  table.add("zuv.solid.intersect",
            [](Ctx& ctx, const Json& p) { return boolean::boolean_op(ctx, p, kernel::boolean::kIntersect); });
  table.add("zuv.solid.slice", boolean::slice);
}

}  // namespace zuv::api::commands
