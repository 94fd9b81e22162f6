// Attribute commands: clients' own data on the document and its entities, grouped by
// namespace and key. The "zuv" namespaces are readable but reserved for the system.
#include "api/commands/attrs.hpp"

#include <tuple>

#include <fmt/format.h>

#include "api/ids.hpp"
#include "api/params.hpp"
#include "kernel/model/attr.hpp"
#include "kernel/document/document.hpp"
#include "kernel/document/attributes.hpp"

namespace zuv::api::commands {
namespace attrs {
namespace {

// Serves the get, set and delete commands for attributes. Each handler reads its JSON parameters
// into a record whose fields() lists the names and members, resolves the target text to the
// document or an entity, and then calls the kernel on the context's document. Failures at any step
// return as a refusal, and the writing commands check the namespace before they resolve the
// target. Values cross between JSON and the kernel's own attribute type in both directions.
struct GetParams {
  std::string target;
  std::optional<std::string> ns;
  static constexpr std::string_view record_name = "GetParams";
  static constexpr auto fields() {
    return std::tuple{params::field("target", &GetParams::target), params::field("ns", &GetParams::ns)};
  }
};

struct SetParams {
  std::string target;
  std::string ns;
  std::string key;
  Json value;
  static constexpr std::string_view record_name = "SetParams";
  static constexpr auto fields() {
    using P = SetParams;
    return std::tuple{params::field("target", &P::target), params::field("ns", &P::ns), params::field("key", &P::key),
                      params::field("value", &P::value)};
  }
};

// Unlike in SetParams, the key is optional here, and its absence is handed on to the kernel's
// delete as it is.
struct DeleteParams {
  std::string target;
  std::string ns;
  std::optional<std::string> key;
  static constexpr std::string_view record_name = "DeleteParams";
  static constexpr auto fields() {
    using P = DeleteParams;
    return std::tuple{params::field("target", &P::target), params::field("ns", &P::ns), params::field("key", &P::key)};
  }
};

// Turns a failed value conversion into a refusal with its own code for each cause. TooDeep leaves
// the switch for the final return, which also gives the function a result after the switch.
Refusal value_refusal(kernel::AttrValueError e) {
  switch (e) {
    case kernel::AttrValueError::NonFinite:
      return Refusal::api("non_finite_attr_value", "Attribute numbers must be finite (no NaN or infinity).");
    case kernel::AttrValueError::Unrepresentable:
      return Refusal::api("unrepresentable_attr_value",
                          "That number is too large to store exactly as an attribute value — beyond what a 64-bit "
                          "integer or a finite float can represent losslessly.");
    case kernel::AttrValueError::TooDeep: break;
  }
  return Refusal::api(
      "attr_value_too_deep",
      fmt::format("Attribute values may nest at most {} levels; this value nests deeper.", kernel::kMaxAttrDepth));
}

Json namespace_json(const std::map<std::string, kernel::AttrValue>& keys) {
  Json out = Json::object();
  for (const auto& [key, value] : keys) out[key] = value.to_json();
  return out;
}

}  // namespace

// The word "document" is matched before any id lookup, so it names the document itself. Other text
// must resolve to an entity through the context's ids, or the command fails as an unknown entity.
std::expected<kernel::AttrTarget, CmdError> resolve_target(Ctx& ctx, std::string_view target) {
  if (target == "document") return kernel::AttrTarget::document();
  auto entity = ctx.ids().resolve(target);
  if (!entity) return std::unexpected(unknown_entity(target));
  return kernel::AttrTarget::of(std::move(*entity));
}

// Succeeds with an empty result for namespaces that clients may write. set and remove call it, but
// get does not, so reserved data stays readable.
std::expected<void, CmdError> reject_reserved_namespace(std::string_view ns) {
  if (!kernel::is_reserved_attr_namespace(ns)) return {};
  return refuse(Refusal::api("reserved_attr_namespace",
                             "The \"zuv\" attribute namespace is reserved for Zuv's own data. Store yours under a "
                             "namespace you own, like \"com.example.yourapp\".")
                    .with_detail(Json{{"ns", ns}}));
}

// Answers an object of namespaces, each holding its keys, such as {"com.example.yourapp":
// {"color": "red"}}. Without ns it holds every namespace stored on the target.
CmdResult get(Ctx& ctx, const Json& params) {
  auto p = params::read_params<GetParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  auto target = resolve_target(ctx, p->target);
  if (!target) return std::unexpected(target.error());
  // Checked before the lookup, so a target that is not live gets a refusal instead of the empty
  // answer that a target without attributes gets.
  if (auto live = kernel::attr_target_live(ctx.doc, *target); !live) return doc_refusal(live.error());
  Json result = Json::object();
  const kernel::AttrNamespaces* store = ctx.doc.attrs_of(*target);
  if (store == nullptr) return result;
  if (p->ns) {
    // A namespace that is not there leaves the result empty and is not an error.
    if (auto it = store->find(*p->ns); it != store->end()) result[it->first] = namespace_json(it->second);
    return result;
  }
  for (const auto& [ns, keys] : *store) result[ns] = namespace_json(keys);
  return result;
}

// The value is converted completely before set_attr runs, so one that is refused never reaches the
// document.
CmdResult set(Ctx& ctx, const Json& params) {
  auto p = params::read_params<SetParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  if (auto ok = reject_reserved_namespace(p->ns); !ok) return std::unexpected(ok.error());
  auto target = resolve_target(ctx, p->target);
  if (!target) return std::unexpected(target.error());
  // The 0 is the starting depth: nesting is counted from the value itself.
  auto value = kernel::AttrValue::from_json_at(p->value, 0);
  if (!value) return refuse(value_refusal(value.error()));
  auto done = kernel::set_attr(ctx.doc, *target, p->ns, p->key, std::move(*value));
  if (!done) return doc_refusal(done.error());
  return Json::object();
}

CmdResult remove(Ctx& ctx, const Json& params) {
  auto p = params::read_params<DeleteParams>(params, ctx.repeated_keys);
  if (!p) return std::unexpected(p.error());
  if (auto ok = reject_reserved_namespace(p->ns); !ok) return std::unexpected(ok.error());
  auto target = resolve_target(ctx, p->target);
  if (!target) return std::unexpected(target.error());
  auto done = kernel::delete_attr(ctx.doc, *target, p->ns, p->key);
  if (!done) return doc_refusal(done.error());
  return Json::object();
}

}  // namespace attrs

// The names added here are the methods clients call. The delete command maps to remove because
// delete is a C++ keyword.
void register_attrs(HandlerTable& table) {
  table.add("zuv.attr.get", attrs::get);
  table.add("zuv.attr.set", attrs::set);
  table.add("zuv.attr.delete", attrs::remove);
}

}  // namespace zuv::api::commands
