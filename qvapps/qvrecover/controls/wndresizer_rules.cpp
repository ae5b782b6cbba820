/*
 * Keeps a tree of panels whose rectangles all use the same client coordinates, and recomputes it
 * from the root down when the client size changes. AddChild measures a child's distances to its
 * parent's edges once, and OnResized reapplies them through PlaceAxis, horizontally and then
 * vertically. ResizerLayout owns the tree: Hook has to run before panels can be added or laid out,
 * and the caller then reads the new rectangles through UIPanels.
 */
#include "controls/wndresizer_rules.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// One axis of a child inside its parent.
void PlaceAxis(int parentStart, int parentEnd, int startOffset, int endOffset, bool start, bool end, bool centred,
               bool priorityEnd, int minSize, int maxSize, int& lo, int& hi) {
    // lo and hi come in as the child's current edges. Only the current size is used, for every
    // case but stretching; centring wins over the edge anchors, and with no anchor at all the
    // start edge holds.
    const int size = hi - lo;
    if (centred) {
        const int kept = std::clamp(size, minSize, maxSize);
        lo = parentStart + (parentEnd - parentStart - kept) / 2;
        hi = lo + kept;
    } else if (start && end) {
        lo = parentStart + startOffset;
        hi = parentEnd - endOffset;
        // Stretching takes its size from the parent and the offsets, so a limit reached earlier
        // leaves no trace. When a limit applies, one edge has to give: in a parent from 0 to 200
        // with offsets 10 and a maximum of 100, the result is 90 to 190 with end priority,
        // otherwise 10 to 110.
        const int wanted = std::clamp(hi - lo, minSize, maxSize);
        if (wanted != hi - lo) {
            if (priorityEnd) lo = hi - wanted;
            else hi = lo + wanted;
        }
    } else if (end) {
        hi = parentEnd - endOffset;
        lo = hi - std::clamp(size, minSize, maxSize);
    } else {
        lo = parentStart + startOffset;
        hi = lo + std::clamp(size, minSize, maxSize);
    }
}

}  // namespace

// Expects this panel's own rect to be final already. Each child is placed before its own OnResized
// runs, because grandchildren are measured from the child's new edges.
void CPanel::OnResized() {
    for (auto& child : children) {
        ResizerRect r = child->rect;
        const int a = child->anchor;
        PlaceAxis(rect.left, rect.right, child->leftOffset, child->rightOffset, a & kAnchorLeft, a & kAnchorRight,
                  a & kAnchorHorizontallyCentered, a & kAnchorPriorityRight, child->minWidth, child->maxWidth,
                  r.left, r.right);
        PlaceAxis(rect.top, rect.bottom, child->topOffset, child->bottomOffset, a & kAnchorTop, a & kAnchorBottom,
                  a & kAnchorVerticallyCentered, a & kAnchorPriorityBottom, child->minHeight, child->maxHeight,
                  r.top, r.bottom);
        child->rect = r;
        child->OnResized();
    }
}

bool CPanel::AddChild(std::unique_ptr<CPanel> child) {
    if (!child) return false;
    // The offsets belong to the two rectangles as they are now, so both must describe the same
    // moment. Changing a rect or anchor later does not measure them again.
    child->leftOffset = child->rect.left - rect.left;
    child->topOffset = child->rect.top - rect.top;
    child->rightOffset = rect.right - child->rect.right;
    child->bottomOffset = rect.bottom - child->rect.bottom;
    child->parent = this;
    children.push_back(std::move(child));
    return true;
}

std::unique_ptr<CPanel> CPanel::RemoveChild(CPanel* child) {
    for (auto it = children.begin(); it != children.end(); ++it) {
        if (it->get() != child) continue;
        // Ownership is moved out first, as erasing the entry would otherwise destroy the panel.
        std::unique_ptr<CPanel> owned = std::move(*it);
        children.erase(it);
        owned->parent = nullptr;
        return owned;
    }
    return nullptr;
}

bool CPanel::SetAnchor(int value) {
    // The priority bits do not count as anchors, so a value holding only those still gets top and
    // left.
    if ((value & (kAnchorTop | kAnchorBottom | kAnchorVerticallyCentered)) == 0) value |= kAnchorTop;
    if ((value & (kAnchorLeft | kAnchorRight | kAnchorHorizontallyCentered)) == 0) value |= kAnchorLeft;
    anchor = value;
    return true;
}

bool CPanel::SetMinSize(int width, int height) {
    // Refusing the pair as a whole keeps each minimum at or below its maximum, which the
    // std::clamp calls in PlaceAxis and Layout require.
    if (width > maxWidth || height > maxHeight) return false;
    minWidth = width;
    minHeight = height;
    return true;
}

bool CPanel::SetMaxSize(int width, int height) {
    if (width < minWidth || height < minHeight) return false;
    maxWidth = width;
    maxHeight = height;
    return true;
}

std::string CPanel::ToString() const {
    char text[512];
    // snprintf cuts the text at 511 characters, so long names shorten the result instead of
    // overrunning the buffer.
    std::snprintf(text, sizeof text,
                  "Name(%s), Type(%s), Anchor(%d), Size(w:%d, h:%d), Area(l:%d, t:%d, r:%d, b:%d), "
                  "MinSize(w:%d, h:%d), MaxSize(w:%d, h:%d), Parent(%s), ChildrenCount(%d)",
                  name.c_str(), GetTypeName().c_str(), anchor, rect.Width(), rect.Height(), rect.left, rect.top,
                  rect.right, rect.bottom, minWidth, minHeight, maxWidth, maxHeight,
                  parent != nullptr ? parent->name.c_str() : "NULL", static_cast<int>(children.size()));
    return text;
}

void ResizerLayout::Hook(ResizerRect client, int gripWidth, int gripHeight) {
    // A repeated call replaces the whole tree, which ends the life of panel pointers handed out
    // before.
    root_ = std::make_unique<CRootPanel>(client);
    auto grip = std::make_unique<CGripperPanel>(
        ResizerRect{client.right - gripWidth, client.bottom - gripHeight, client.right, client.bottom});
    grip->SetAnchor(kAnchorRight | kAnchorBottom);
    root_->AddChild(std::move(grip));
}

CPanel* ResizerLayout::FindPanel(CPanel* start, const std::string& name) {
    // Panels may be unnamed, so an empty name must not match one of them.
    if (start == nullptr || name.empty()) return nullptr;
    if (start->name == name) return start;
    for (auto& child : start->children) {
        if (CPanel* found = FindPanel(child.get(), name)) return found;
    }
    return nullptr;
}

CUIPanel* ResizerLayout::GetUIPanel(int controlId, const ResizerRect* controlRect) {
    if (!root_) return nullptr;
    // A panel of another type that bears this name is not accepted as the control's panel.
    if (auto* found = dynamic_cast<CUIPanel*>(FindPanel(root_.get(), std::to_string(controlId)))) return found;
    if (controlRect == nullptr) return nullptr;
    auto panel = std::make_unique<CUIPanel>(*controlRect, controlId);
    CUIPanel* result = panel.get();
    // The root measures the offsets from its current rect, so controlRect has to fit the size the
    // root has at this moment.
    root_->AddChild(std::move(panel));
    return result;
}

bool ResizerLayout::CreatePanel(const std::vector<std::pair<int, ResizerRect>>& controls) {
    if (!root_ || controls.empty() || FindPanel(root_.get(), "Panel") != nullptr) return false;
    // All ids are checked before anything is built, so a refusal leaves the tree as it was.
    for (const auto& [id, r] : controls) {
        if (FindPanel(root_.get(), std::to_string(id)) != nullptr) return false;
    }
    // Starting from a real control rather than an empty rectangle keeps the point 0,0 out of the
    // union: 10,10,50,30 and 60,20,90,40 give 10,10,90,40.
    ResizerRect bounds = controls.front().second;
    for (const auto& [id, r] : controls) {
        bounds.left = std::min(bounds.left, r.left);
        bounds.top = std::min(bounds.top, r.top);
        bounds.right = std::max(bounds.right, r.right);
        bounds.bottom = std::max(bounds.bottom, r.bottom);
    }
    auto panel = std::make_unique<CPanel>(bounds, "Panel");
    for (const auto& [id, r] : controls) panel->AddChild(std::make_unique<CUIPanel>(r, id));
    root_->AddChild(std::move(panel));
    return true;
}

void ResizerLayout::Layout(int clientWidth, int clientHeight) {
    if (!root_) return;
    // The root has no parent to place it, so its size is set here; its left and top stay put.
    root_->rect.right = root_->rect.left + std::clamp(clientWidth, root_->minWidth, root_->maxWidth);
    root_->rect.bottom = root_->rect.top + std::clamp(clientHeight, root_->minHeight, root_->maxHeight);
    root_->OnResized();
}

std::vector<CUIPanel*> ResizerLayout::UIPanels() {
    std::vector<CUIPanel*> panels;
    // The lambda calls itself, which needs a named std::function.
    std::function<void(CPanel*)> walk = [&](CPanel* panel) {
        if (auto* ui = dynamic_cast<CUIPanel*>(panel)) panels.push_back(ui);
        for (auto& child : panel->children) walk(child.get());
    };
    if (root_) walk(root_.get());
    return panels;
}
