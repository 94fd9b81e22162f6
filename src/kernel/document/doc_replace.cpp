// Deleted flags and annotation re-anchoring for replacement edits.
#include "kernel/document/doc_replace.hpp"

#include <algorithm>
#include <variant>

namespace zuv::kernel::replace {

namespace {

template <class A>
bool anchored_to(const A& ann, const std::vector<NodeId>& nodes) {
    auto in = [&](const Anchor& a) { return a.node && std::find(nodes.begin(), nodes.end(), *a.node) != nodes.end(); };
    if constexpr (requires { ann.b; }) return in(ann.a) || in(ann.b);
    else return in(ann.a);
}

template <class A>
bool anchors_live(const Document& d, const A& ann) {
    auto live = [&](const Anchor& a) { return !a.node || d.node_is_live(*a.node); };
    if constexpr (requires { ann.b; }) return live(ann.a) && live(ann.b);
    else return live(ann.a);
}

}  // namespace

void flag_node_deleted(Document& doc, const NodeId& node, bool deleted) {
    std::visit(
        [&](auto id) {
            using K = decltype(id);
            if constexpr (std::is_same_v<K, ObjectId>) DocumentEdit::of(doc).objects.at_mut(id).deleted = deleted;
            else if constexpr (std::is_same_v<K, GroupId>) DocumentEdit::of(doc).groups.at_mut(id).deleted = deleted;
            else DocumentEdit::of(doc).instances.at_mut(id).deleted = deleted;
        },
        node);
}

std::vector<AnnotationReanchor> reevaluate_anchors(Document& doc, const std::vector<NodeId>& nodes) {
    std::vector<AnnotationReanchor> out;
    if (nodes.empty()) return out;
    for (auto [id, r] : doc.stores().annotations) {
        if (r.deleted) continue;
        if (!std::visit([&](const auto& a) { return anchored_to(a, nodes); }, r.annotation)) continue;
        const bool detached = !std::visit([&](const auto& a) { return anchors_live(doc, a); }, r.annotation);
        if (detached == r.detached) continue;
        out.push_back(AnnotationReanchor{id, r.annotation, r.annotation, r.detached, detached});
    }
    for (const auto& ra : out) DocumentEdit::of(doc).annotations.at_mut(ra.annotation).detached = ra.detached_after;
    return out;
}

void restore_anchors(Document& doc, const std::vector<AnnotationReanchor>& records, bool after) {
    for (const auto& ra : records) {
        auto* ann = DocumentEdit::of(doc).annotations.get_mut(ra.annotation);
        if (!ann) continue;
        ann->annotation = after ? ra.after : ra.before;
        ann->detached = after ? ra.detached_after : ra.detached_before;
    }
}

std::expected<void, DocumentError> outside_sessions(const Document& doc) {
    if (!doc.stores().sessions.empty()) return std::unexpected(DocErrorKind::ExplodeSessionScope);
    return {};
}

}  // namespace zuv::kernel::replace
