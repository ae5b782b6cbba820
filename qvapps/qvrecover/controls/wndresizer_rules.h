// CWndResizer's layout, without windows: a tree of rectangular panels, each
// anchored to edges of its parent, laid out again on every size change. The
// window side (window/qvwndresizer.h) moves the dialog's controls to their
// panels' rectangles.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct ResizerRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const ResizerRect&) const = default;
};

// Anchor bits.
inline constexpr int kAnchorLeft = 1;
inline constexpr int kAnchorTop = 2;
inline constexpr int kAnchorRight = 4;
inline constexpr int kAnchorBottom = 8;
inline constexpr int kAnchorHorizontallyCentered = 0x10;
inline constexpr int kAnchorVerticallyCentered = 0x20;
inline constexpr int kAnchorPriorityRight = 0x40;
inline constexpr int kAnchorPriorityBottom = 0x80;

class CPanel {
public:
    explicit CPanel(ResizerRect rect, std::string name = "") : rect(rect), name(std::move(name)) {}
    virtual ~CPanel() = default;
    virtual void OnResized();
    // Takes the panel (detached from a previous parent) and records its
    // offsets from this panel's edges.
    virtual bool AddChild(std::unique_ptr<CPanel> child);
    // Unlinks the child without freeing it (null: not a child).
    virtual std::unique_ptr<CPanel> RemoveChild(CPanel* child);
    // Adds top when no vertical bit is set and left when no horizontal one.
    virtual bool SetAnchor(int anchor);
    virtual bool SetMinSize(int width, int height);
    virtual bool SetMaxSize(int width, int height);
    virtual std::string ToString() const;
    virtual std::string GetTypeName() const { return "CPanel"; }

    ResizerRect rect;
    int anchor = kAnchorLeft | kAnchorTop;
    std::string name;
    CPanel* parent = nullptr;
    std::vector<std::unique_ptr<CPanel>> children;
    int leftOffset = 0, topOffset = 0, rightOffset = 0, bottomOffset = 0;
    int minWidth = 10, minHeight = 10;
    int maxWidth = 100000, maxHeight = 100000;
};

class CRootPanel : public CPanel {
public:
    explicit CRootPanel(ResizerRect rect) : CPanel(rect, "_root") {}
    std::string GetTypeName() const override { return "CRootPanel"; }
};

class CUIPanel : public CPanel {
public:
    CUIPanel(ResizerRect rect, int controlId) : CPanel(rect, std::to_string(controlId)), controlId(controlId) {}
    std::string GetTypeName() const override { return "CUIPanel"; }
    int controlId;
};

class CVisualPanel : public CPanel {
public:
    using CPanel::CPanel;
    std::string GetTypeName() const override { return "CVisualPanel"; }
    bool visible = false;
};

class CGripperPanel : public CVisualPanel {
public:
    explicit CGripperPanel(ResizerRect rect) : CVisualPanel(rect, "_resizeGrip") {}
    std::string GetTypeName() const override { return "CGripperPanel"; }
};

// The panel tree of one window.
class ResizerLayout {
public:
    // The root over the client area, with the size grip (gripWidth x
    // gripHeight, bottom-right, anchored right and bottom).
    void Hook(ResizerRect client, int gripWidth, int gripHeight);
    CRootPanel* Root() { return root_.get(); }
    // The panel of a control: found by its id, or made over controlRect
    // (the caller's) and added to the root. Null without a rectangle.
    CUIPanel* GetUIPanel(int controlId, const ResizerRect* controlRect);
    // A panel "Panel" over the union of the controls, each moved into it.
    // False when "Panel" exists or a control has a panel already.
    bool CreatePanel(const std::vector<std::pair<int, ResizerRect>>& controls);
    static CPanel* FindPanel(CPanel* start, const std::string& name);
    // Lays out for a client area of this size (clamped to the root's minimum
    // and maximum); the control panels' rectangles are then the controls'.
    void Layout(int clientWidth, int clientHeight);
    // Every control panel, depth-first.
    std::vector<CUIPanel*> UIPanels();

private:
    std::unique_ptr<CRootPanel> root_;
};
