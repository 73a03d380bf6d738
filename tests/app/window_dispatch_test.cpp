/*
 * Checks the viewer's window decisions as plain function calls, with no window open. The tests
 * follow a message through its stages: DecideMessage turns a message and its wParam into an
 * action, a key's action becomes a message again, option commands change a ViewSettings, and the
 * menu check marks are worked out from those settings. The last tests cover what follows an
 * action, decided from its result and the image depth. Each test builds its own inputs, so none
 * depends on another having run.
 */
#include "app/window_dispatch.h"

#include <gtest/gtest.h>

#include "app/command_ids.h"

namespace {

// One row of the table: the two values DecideMessage is given and the action it must return.
struct MessageCase {
  uint32_t message;
  uintptr_t wParam;
  WindowAction action;
};

TEST(WindowDispatch, MessagesKeysAndCommandsMapToTheirActions) {
  const MessageCase cases[] = {
      {kMsgCreate, 0, ActionCreate},
      {kMsgDestroy, 0, ActionDestroy},
      {kMsgPaint, 0, ActionPaint},
      {kMsgEraseBackground, 0, ActionDefault},
      {kMsgLeftButtonDown, 0, ActionNextImage},
      {kMsgRightButtonDown, 0, ActionNextFile},
      // Position and key-state data in wParam are not looked at.
      {kMsgLeftButtonDown, 0x0008, ActionNextImage},
      {kMsgRightButtonDown, 0x0004, ActionNextFile},
      // The second press of a double click is not another step.
      {kMsgLeftButtonDouble, 0, ActionDefault},
      {kMsgRightButtonDouble, 0, ActionDefault},
      {kMsgDropFiles, 0x1234, ActionDropFiles},
      {kMsgKeyDown, kKeyReturn, ActionSendRightButton},
      {kMsgKeyDown, kKeySpace, ActionSendLeftButton},
      {kMsgKeyDown, kKeyS, ActionSendSave},
      {kMsgKeyDown, kKeyE, ActionSendQuickSave},
      // Lower-case letter codes are not virtual keys; other keys do nothing.
      {kMsgKeyDown, 's', ActionNone},
      {kMsgKeyDown, 'e', ActionNone},
      {kMsgKeyDown, 0x1B, ActionNone},  // Escape
      {kMsgKeyDown, 0x51, ActionNone},  // Q
      {kMsgKeyDown, 0x4C, ActionNone},  // L
      {kMsgCommand, IDM_LOAD_FILE, ActionOpenFile},
      {kMsgCommand, IDM_QUIT, ActionQuit},
      {kMsgCommand, IDM_FOLLOW_IMAGE, ActionToggleFollow},
      {kMsgCommand, IDM_SHRINK_TO_FIT, ActionSetScaleMode},
      {kMsgCommand, IDM_ALWAYS_FIT, ActionSetScaleMode},
      {kMsgCommand, IDM_NO_SCALING, ActionSetScaleMode},
      {kMsgCommand, IDM_SAVE, ActionSave},
      {kMsgCommand, IDM_QUICK_SAVE, ActionQuickSave},
      // Neighbours of the real identifiers are nothing.
      {kMsgCommand, 0, ActionNone},
      {kMsgCommand, 103, ActionNone},
      {kMsgCommand, 201, ActionNone},
      {kMsgCommand, 204, ActionNone},
      {kMsgCommand, 208, ActionNone},
      {kMsgCommand, 301, ActionNone},
      {kMsgCommand, 401, ActionNone},
      // The identifier is the low word; the high word is the notification.
      {kMsgCommand, (1u << 16) | IDM_SAVE, ActionSave},
      {0x0005 /* WM_SIZE */, 0, ActionDefault},
      {0x0010 /* WM_CLOSE */, 0, ActionDefault},
      {0x0101 /* WM_KEYUP */, kKeySpace, ActionDefault},
      {0x0200 /* WM_MOUSEMOVE */, 0, ActionDefault},
      {0x0207 /* WM_MBUTTONDOWN */, 0, ActionDefault},
  };
  for (const MessageCase& c : cases) {
    // std::hex stays in force for the rest of the stream, so wParam is printed in base 16 as well.
    EXPECT_EQ(DecideMessage(c.message, c.wParam), c.action)
        << "message 0x" << std::hex << c.message << " wParam 0x" << c.wParam;
  }
}

// A key takes two passes: DecideMessage gives a Send action, and MessageForKeyAction gives the
// message to send, which is then decided like any other. Space becomes ActionSendLeftButton, then
// kMsgLeftButtonDown, and that one maps to ActionNextImage.
TEST(WindowDispatch, KeysSendTheButtonOrCommandTheyStandFor) {
  EXPECT_EQ(MessageForKeyAction(ActionSendLeftButton).message, kMsgLeftButtonDown);
  EXPECT_EQ(MessageForKeyAction(ActionSendLeftButton).wParam, 0u);
  EXPECT_EQ(MessageForKeyAction(ActionSendRightButton).message, kMsgRightButtonDown);
  EXPECT_EQ(MessageForKeyAction(ActionSendRightButton).wParam, 0u);
  EXPECT_EQ(MessageForKeyAction(ActionSendSave).message, kMsgCommand);
  // Written as a number instead of IDM_SAVE, so the test pins the value itself and not just
  // agreement between two uses of the constant.
  EXPECT_EQ(MessageForKeyAction(ActionSendSave).wParam, 300u);
  EXPECT_EQ(MessageForKeyAction(ActionSendQuickSave).message, kMsgCommand);
  EXPECT_EQ(MessageForKeyAction(ActionSendQuickSave).wParam, 400u);
  // A sent save command reaches the save action, a sent button its step.
  EXPECT_EQ(DecideMessage(kMsgCommand, MessageForKeyAction(ActionSendSave).wParam), ActionSave);
  EXPECT_EQ(DecideMessage(kMsgCommand, MessageForKeyAction(ActionSendQuickSave).wParam),
            ActionQuickSave);
  // An action that no key produces has no message to go with it, which shows as message 0.
  EXPECT_EQ(MessageForKeyAction(ActionNextImage).message, 0u);
}

TEST(WindowDispatch, FollowImageFlipsOnlyItsLowestBit) {
  EXPECT_EQ(ToggledFollowImage(0), 1);
  EXPECT_EQ(ToggledFollowImage(1), 0);
  // A logical not would give 0 for both 2 and -1. Flipping bit 0 keeps the other bits: binary 10
  // becomes 11, and -1, with all bits set, becomes -2.
  EXPECT_EQ(ToggledFollowImage(2), 3);
  EXPECT_EQ(ToggledFollowImage(-1), -2);
}

TEST(WindowDispatch, OptionCommandsSetTheSettings) {
  // One object goes through the whole sequence, so each command starts from what the one before it
  // left behind.
  ViewSettings s{0, ShrinkToFit};
  EXPECT_TRUE(ApplyOptionCommand(&s, IDM_FOLLOW_IMAGE));
  EXPECT_EQ(s.followImage, 1);
  EXPECT_EQ(s.scaleMode, ShrinkToFit);
  EXPECT_TRUE(ApplyOptionCommand(&s, IDM_ALWAYS_FIT));
  EXPECT_EQ(s.scaleMode, AlwaysFit);
  EXPECT_EQ(s.followImage, 1);
  EXPECT_TRUE(ApplyOptionCommand(&s, IDM_NO_SCALING));
  EXPECT_EQ(s.scaleMode, NoScaling);
  EXPECT_TRUE(ApplyOptionCommand(&s, IDM_SHRINK_TO_FIT));
  EXPECT_EQ(s.scaleMode, ShrinkToFit);
  EXPECT_TRUE(ApplyOptionCommand(&s, IDM_FOLLOW_IMAGE));
  // The flag ends at 0 because it was still 1 after the three scale commands; had one of them
  // cleared it, this second toggle would have given 1.
  EXPECT_EQ(s.followImage, 0);

  // Commands that are not options leave the settings alone.
  for (unsigned id : {0u, 101u, 104u, 204u, 208u, 300u, 400u}) {
    // Both fields differ from the viewer's starting values, so a refused command that reset the
    // settings would be noticed.
    ViewSettings t{1, AlwaysFit};
    EXPECT_FALSE(ApplyOptionCommand(&t, id)) << id;
    EXPECT_EQ(t.followImage, 1) << id;
    EXPECT_EQ(t.scaleMode, AlwaysFit) << id;
  }
  // The scale commands are the consecutive numbers 205 to 207; the loop above shows that 204 and
  // 208, just outside them, are refused.
  EXPECT_EQ(ScaleModeForCommand(205), ShrinkToFit);
  EXPECT_EQ(ScaleModeForCommand(206), AlwaysFit);
  EXPECT_EQ(ScaleModeForCommand(207), NoScaling);
}

TEST(WindowDispatch, CheckMarksFollowTheSettings) {
  struct Case {
    ViewSettings settings;
    OptionChecks checks;
  };
  // In each row exactly one of the last three marks is set, since the scale modes exclude one
  // another, while the first mark depends on the follow flag alone.
  const Case cases[] = {
      // The start: only "shrink when larger" is checked.
      {{0, ShrinkToFit}, {false, true, false, false}},
      {{1, ShrinkToFit}, {true, true, false, false}},
      {{0, AlwaysFit}, {false, false, true, false}},
      {{1, NoScaling}, {true, false, false, true}},
      // Any non-zero flag counts as on.
      {{3, NoScaling}, {true, false, false, true}},
  };
  for (const Case& c : cases) {
    OptionChecks got = OptionMenuChecks(c.settings);
    EXPECT_EQ(got.followImage, c.checks.followImage);
    EXPECT_EQ(got.shrinkToFit, c.checks.shrinkToFit);
    EXPECT_EQ(got.alwaysFit, c.checks.alwaysFit);
    EXPECT_EQ(got.noScaling, c.checks.noScaling);
  }
}

TEST(WindowDispatch, CommonTailOnlyAfterANewImageOrAnOptionChangeWithAnImage) {
  struct Case {
    WindowAction action;
    int showResult;
    int32_t depth;
    bool tail;
  };
  // Actions that may bring in an image go by showResult: ActionNextImage with result 0 has no tail
  // even at depth 24. Option changes go by depth instead: with result 0 they still run the tail at
  // depth 24, but not at depth 0, where there is no image to resize or redraw.
  const Case cases[] = {
      {ActionNextImage, 1, 24, true},   {ActionNextImage, 0, 24, false},
      {ActionNextFile, 1, 8, true},     {ActionNextFile, 0, 0, false},
      {ActionDropFiles, 1, 4, true},    {ActionDropFiles, 0, 24, false},
      {ActionOpenFile, 1, 16, true},    {ActionOpenFile, 0, 16, false},
      {ActionToggleFollow, 0, 24, true}, {ActionToggleFollow, 0, 0, false},
      {ActionSetScaleMode, 0, 1, true}, {ActionSetScaleMode, 0, 0, false},
      // Saving neither resizes nor redraws.
      {ActionSave, 1, 24, false},       {ActionQuickSave, 1, 24, false},
      {ActionQuit, 1, 24, false},       {ActionNone, 1, 24, false},
      {ActionPaint, 1, 24, false},      {ActionDefault, 1, 24, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunsCommonTail(c.action, c.showResult, c.depth), c.tail)
        << "action " << c.action << " result " << c.showResult << " depth " << c.depth;
  }
}

TEST(WindowDispatch, PaintDrawsOnlyALoadedImage) {
  // Depth 0 stands for no image loaded; 1 is the smallest depth tried that counts as one.
  EXPECT_FALSE(PaintsImage(0));
  EXPECT_TRUE(PaintsImage(1));
  EXPECT_TRUE(PaintsImage(24));
}

}  // namespace
