// The form's building blocks without the window: form values and the spin
// box that keeps typed text.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>

#include "pdf_stamp/gui/form_binding.h"
#include "pdf_stamp/gui/text_spin_box.h"

namespace {

using pdf_stamp::gui::TextSpinBox;
using pdf_stamp::gui::TextValue;

TEST(FormValue, EveryWriteNotifiesAlsoWhenUnchanged) {
  TextValue value("a");
  int calls = 0;
  const auto id = value.add_observer([&] { ++calls; });
  value.set("a");
  value.set("b");
  EXPECT_EQ(calls, 2);
  value.remove_observer(id);
  value.set("c");
  EXPECT_EQ(calls, 2);
}

TEST(FormBinding, ProgramWritesReachTheListWithoutAChoice) {
  TextValue value("右下");
  QComboBox combo;
  combo.addItems({"左上", "右下"});
  pdf_stamp::gui::bind(value, &combo);
  int choices = 0;
  QObject::connect(&combo, &QComboBox::activated, [&] { ++choices; });
  EXPECT_EQ(combo.currentText(), "右下");
  value.set("左上");
  EXPECT_EQ(combo.currentText(), "左上");
  EXPECT_EQ(choices, 0);
  // A user's pick writes the value before the handlers see it.
  std::string seen;
  QObject::connect(&combo, &QComboBox::activated, [&] { seen = value.get(); });
  combo.setCurrentIndex(1);
  emit combo.activated(1);
  EXPECT_EQ(seen, "右下");
}

TEST(FormBinding, TypingWritesTheValue) {
  TextValue value("");
  QLineEdit edit;
  pdf_stamp::gui::bind(value, &edit);
  QTest::keyClicks(&edit, "3-5");
  EXPECT_EQ(value.get(), "3-5");
  value.set("last");
  EXPECT_EQ(edit.text(), "last");
}

TEST(TextSpinBox, KeepsAnyTypedTextAndBoundsOnlyTheArrows) {
  TextValue value("999");
  TextSpinBox spin;
  spin.set_range(1, 1000);
  pdf_stamp::gui::bind(value, &spin);
  spin.stepBy(1);
  EXPECT_EQ(value.get(), "1000");
  spin.stepBy(1);
  EXPECT_EQ(value.get(), "1000") << "the arrow stops at the bound";

  for (const char* typed : {"5000", "abc", "-3", "2.5", ""}) {
    value.set("");
    QTest::keyClicks(&spin, typed);
    EXPECT_EQ(value.get(), typed);
    EXPECT_EQ(spin.text_value().toStdString(), typed);
    spin.clearFocus();  // leaving the box corrects nothing
    EXPECT_EQ(spin.text_value().toStdString(), typed);
  }
  value.set("2.5");
  spin.stepBy(-1);
  EXPECT_EQ(value.get(), "2") << "a fraction steps to its neighbour";
}

// An arrow on a box whose text is no number steps from the last number the
// box held, or from the minimum when it never held one; never jumps to the
// other bound. Rows: the number the box held (empty: none), the text it holds
// now, the arrow, what it shows after.
struct EmptiedStepCase {
  const char* name;
  const char* held;
  const char* now;
  int steps;
  const char* after;
};

class EmptiedSpinBox : public ::testing::TestWithParam<EmptiedStepCase> {};

TEST_P(EmptiedSpinBox, StepsFromTheLastNumber) {
  const EmptiedStepCase& row = GetParam();
  TextValue value("");
  TextSpinBox spin;
  spin.set_range(1, 1000);
  pdf_stamp::gui::bind(value, &spin);
  if (*row.held != '\0') {
    spin.setFocus();
    QTest::keyClicks(&spin, row.held);
  }
  QTest::keyClick(&spin, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&spin, Qt::Key_Delete);
  QTest::keyClicks(&spin, row.now);
  spin.stepBy(row.steps);
  EXPECT_EQ(value.get(), row.after);
}

INSTANTIATE_TEST_SUITE_P(Rows, EmptiedSpinBox,
                         ::testing::Values(EmptiedStepCase{"EmptiedDown", "19", "", -1, "18"},
                                           EmptiedStepCase{"EmptiedUp", "19", "", 1, "20"},
                                           EmptiedStepCase{"LettersDown", "42", "abc", -1, "41"},
                                           EmptiedStepCase{"NeverANumberDown", "", "", -1, "1"},
                                           EmptiedStepCase{"NeverANumberUp", "", "x", 1, "1"},
                                           EmptiedStepCase{"LastAtTheMinimumDown", "1", "", -1, "1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
