// The main window's decisions: the action of each message, key and command,
// the Option menu's settings and checks, when the window is fitted and drawn.
#include "app/window_dispatch.h"

#include "app/command_ids.h"

WindowAction DecideKey(uintptr_t virtualKey) {
  switch (virtualKey) {
    case kKeyReturn: return ActionSendRightButton;
    case kKeySpace: return ActionSendLeftButton;
    case kKeyS: return ActionSendSave;
    case kKeyE: return ActionSendQuickSave;
    // Other keys count as handled: ActionNone, unlike ActionDefault, keeps them from
    // DefWindowProcA.
    default: return ActionNone;
  }
}

WindowAction DecideCommand(unsigned identifier) {
  switch (identifier) {
    case IDM_LOAD_FILE: return ActionOpenFile;
    case IDM_QUIT: return ActionQuit;
    case IDM_FOLLOW_IMAGE: return ActionToggleFollow;
    case IDM_SAVE: return ActionSave;
    case IDM_QUICK_SAVE: return ActionQuickSave;
    default: break;
  }
  if (identifier >= IDM_SCALE_FIRST && identifier <= IDM_SCALE_LAST) return ActionSetScaleMode;
  return ActionNone;
}

WindowAction DecideMessage(uint32_t message, uintptr_t wParam) {
  switch (message) {
    case kMsgCreate: return ActionCreate;
    case kMsgDestroy: return ActionDestroy;
    case kMsgPaint: return ActionPaint;
    case kMsgLeftButtonDown: return ActionNextImage;
    case kMsgRightButtonDown: return ActionNextFile;
    case kMsgKeyDown: return DecideKey(wParam);
    case kMsgDropFiles: return ActionDropFiles;
    // The high word of a WM_COMMAND wParam tells a menu (0) from an accelerator (1), so it is
    // masked off: 0x00010005 gives identifier 5.
    case kMsgCommand: return DecideCommand(static_cast<unsigned>(wParam & 0xFFFF));
    // The background is the black class brush, which DefWindowProcA
    // paints; the second press of a double click is not a new press.
    case kMsgEraseBackground:
    case kMsgLeftButtonDouble:
    case kMsgRightButtonDouble:
    default: return ActionDefault;
  }
}

SentMessage MessageForKeyAction(WindowAction action) {
  switch (action) {
    case ActionSendLeftButton: return {kMsgLeftButtonDown, 0};
    case ActionSendRightButton: return {kMsgRightButtonDown, 0};
    case ActionSendSave: return {kMsgCommand, IDM_SAVE};
    case ActionSendQuickSave: return {kMsgCommand, IDM_QUICK_SAVE};
    default: return {0, 0};
  }
}

// 0 and 1 swap; any other value stays nonzero, as 2 becomes 3, and still shows as checked in
// OptionMenuChecks.
int32_t ToggledFollowImage(int32_t followImage) { return followImage ^ 1; }

// The scale-mode commands stand in the order of the ScaleMode values, one
// for each, so that a command and its mode map onto each other by offset.
static_assert(IDM_SHRINK_TO_FIT - IDM_SCALE_FIRST == ShrinkToFit && IDM_ALWAYS_FIT - IDM_SCALE_FIRST == AlwaysFit &&
                  IDM_NO_SCALING - IDM_SCALE_FIRST == NoScaling && IDM_SCALE_LAST - IDM_SCALE_FIRST == NoScaling,
              "the scale-mode commands follow the ScaleMode values");

int32_t ScaleModeForCommand(unsigned identifier) {
  // The range is not checked here; ApplyOptionCommand gets this far only after DecideCommand has
  // found a scale-mode identifier.
  return static_cast<int32_t>(identifier) - IDM_SCALE_FIRST + ShrinkToFit;
}

bool ApplyOptionCommand(ViewSettings* settings, unsigned identifier) {
  switch (DecideCommand(identifier)) {
    case ActionToggleFollow:
      settings->followImage = ToggledFollowImage(settings->followImage);
      return true;
    case ActionSetScaleMode:
      settings->scaleMode = ScaleModeForCommand(identifier);
      return true;
    default:
      return false;
  }
}

OptionChecks OptionMenuChecks(const ViewSettings& settings) {
  OptionChecks checks{};
  checks.followImage = settings.followImage != 0;
  // The three marks compare one field, so at most one is set; a scaleMode outside the three values
  // leaves them all clear.
  checks.shrinkToFit = settings.scaleMode == ShrinkToFit;
  checks.alwaysFit = settings.scaleMode == AlwaysFit;
  checks.noScaling = settings.scaleMode == NoScaling;
  return checks;
}

bool RunsCommonTail(WindowAction action, int showResult, int32_t imageDepth) {
  switch (action) {
    case ActionNextImage:
    case ActionNextFile:
    case ActionDropFiles:
    case ActionOpenFile: return showResult == 1;
    case ActionToggleFollow:
    // An option changes how the loaded image is shown, so all that counts is that there is one;
    // showResult is ignored.
    case ActionSetScaleMode: return imageDepth != 0;
    default: return false;
  }
}

bool PaintsImage(int32_t imageDepth) { return imageDepth != 0; }
