// The page preview of the real window on the offscreen platform: the refresh
// and its output page controls, and the overlays driven with real mouse,
// wheel and key events on the real canvas.

#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDragEnterEvent>
#include <QtTest/QTest>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QGraphicsItem>
#include <QtWidgets/QGraphicsScene>
#include <QtWidgets/QTreeWidget>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gui_test_support.h"
#include "pdf_stamp/core/stamp_options.h"
#include "pdf_stamp/jobs/form_tables.h"
#include "pdf_stamp/window_model/overlay_layout.h"
#include "pdf_stamp/gui/preview_canvas.h"
#include "pdf_stamp/gui/text_spin_box.h"
#include "support/image_builder.h"
#include "support/pdf_builder.h"

namespace {

namespace fs = std::filesystem;
namespace ot = orvane::testing;
using orvane::gui_testing::utf8;
using orvane::gui_testing::WindowTest;
using pdf_stamp::StampError;
using pdf_stamp::gui::StampApp;

// Exercises the real StampApp window's page preview on the offscreen platform. PreviewTest builds
// a document and seal through loaded(), then sends pointer, wheel, key and drop events to the
// preview canvas's viewport. It checks the scene items found by tag, the preview transform, the
// form variables and the dialogs recorded in dialogs_. Most tests load, wait_for_refresh, act, and
// then wait again before reading redrawn items, because items read before the refresh still belong
// to the previous drawing. MANIPULATION_HINT is the suffix the hint is expected to carry after the
// page-mode text whenever overlays can be handled on the shown page.
const char* const MANIPULATION_HINT = "；点击章或签字可选中，拖动定位、滚轮缩放。";

// Writes a text-only PDF of `pages` pages and returns the same path, so the call can sit directly
// inside _load_input_file.
fs::path make_pdf(const fs::path& path, int pages) {
  ot::write_pdf(ot::text_document(pages), path);
  return path;
}

// Writes a 120 by 120 RGBA seal picture and returns its path, in the same way as make_pdf.
fs::path make_seal(const fs::path& path) {
  ot::write_rgba_png(path, ot::seal_image(120, 120));
  return path;
}

// Every helper reads app_, so they work only after open_window or loaded has created the window in
// the current test.
class PreviewTest : public WindowTest {
 protected:
  // The window with `pages` text pages loaded and shown, the seal chosen,
  // every page kept, and only the form's single complete stamp switched on
  // (seam off), at `position` on `pages_range`.
  StampApp& loaded(int pages, const char* position = "居中", const char* pages_range = "all") {
    // The seal, the seam switch and the output page mode are set before the document loads, so the
    // first drawing after loading already uses them.
    StampApp& app = open_window();
    app.image_var.set(make_seal(work() / "seal.png").string());
    app.seam_enabled_var.set(false);
    app.output_page_mode_var.set(std::string(pdf_stamp::gui::OUTPUT_PAGE_MODE_ALL));
    app._load_input_file(make_pdf(work() / "doc.pdf", pages));
    // Loading puts the form's stamp back to its defaults.
    app.normal_pages_var.set(pages_range);
    app.normal_position_var.set(position);
    // Only the position variable is set, so the handler is called directly, as a choice in the
    // form would call it; the refresh it asks for is then awaited.
    app._normal_position_changed();
    wait_for_refresh();
    // EXPECT rather than ASSERT, because a helper returning a reference cannot use ASSERT; a wrong
    // count is reported with the canvas message and the caller still gets the window.
    EXPECT_EQ(app.preview_page_count, pages) << utf8(app.preview_canvas->message());
    return app;
  }

  // Mouse and wheel events go to the viewport, the scroll area's inner widget, because that is
  // where a scroll area receives pointer input.
  QWidget* viewport() const { return app_->preview_canvas->viewport(); }

  // Returns the first item carrying the tag, or nullptr when nothing with that tag is drawn; tests
  // use the result as a truth value to check absence.
  QGraphicsItem* item(const char* tag) const {
    const auto items = app_->preview_canvas->items_with_tag(QString::fromUtf8(tag));
    return items.isEmpty() ? nullptr : items.front();
  }

  // A missing tag fails the test but returns an empty rectangle, so later reads go on without
  // dereferencing null.
  QRectF bounds(const char* tag) const {
    QGraphicsItem* found = item(tag);
    EXPECT_NE(found, nullptr) << tag;
    return found == nullptr ? QRectF() : found->sceneBoundingRect();
  }

  // Copies the five stored numbers in PreviewTransform's field order; value() needs a transform,
  // so call this only while a page is shown.
  pdf_stamp::gui::PreviewTransform transform() const {
    const auto& t = app_->preview_transform.value();
    return {t[0], t[1], t[2], t[3], t[4]};
  }

  // Pointer positions are whole pixels, as a real mouse gives them.
  void press(QPointF point) { QTest::mousePress(viewport(), Qt::LeftButton, {}, point.toPoint()); }
  // Releases also land on whole pixels, matching press, so a press and release at the same point
  // form a click with no motion.
  void release(QPointF point) { QTest::mouseRelease(viewport(), Qt::LeftButton, {}, point.toPoint()); }
  // A motion with the left button held.
  void move_to(QPointF exact) {
    // Rounded like press and release. The causing button is NoButton while the held buttons
    // include the left one, which is how Qt reports a move during a drag.
    const QPointF point = exact.toPoint();
    QMouseEvent event(QEvent::MouseMove, point, viewport()->mapToGlobal(point), Qt::NoButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport(), &event);
  }
  // One wheel notch; returns whether the canvas consumed it.
  bool wheel(QPointF point, int delta) {
    // Only the vertical angle delta is set and the pixel delta is empty; in Qt's eighths of a
    // degree, 120 is one ordinary notch.
    QWheelEvent event(point, viewport()->mapToGlobal(point), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Qt events start out accepted, so acceptance is cleared first; afterwards it shows only
    // whether the canvas took the event.
    event.setAccepted(false);
    QCoreApplication::sendEvent(viewport(), &event);
    return event.isAccepted();
  }
  // A press and a release at the same point with no motion between, so it selects or clears
  // without dragging.
  void click(QPointF point) {
    press(point);
    release(point);
  }
  void turn_to_page(int index) {
    // _change_preview_page takes a step relative to the current page; going from index 0 to index
    // 2 passes +2. The ASSERT ends only this helper on failure, not the calling test.
    app_->_change_preview_page(index - app_->preview_page_index);
    wait_for_refresh();
    ASSERT_EQ(app_->preview_page_index, index);
  }
};

// ------------------------------------------------------------ refresh

TEST_F(PreviewTest, PageIsRenderedAndCentredWithTheTransform) {
  StampApp& app = loaded(2);
  QGraphicsItem* page = item("preview_page");
  ASSERT_NE(page, nullptr);
  const auto t = transform();
  const QRectF drawn = page->sceneBoundingRect();
  // The page item's top-left corner sits exactly on the transform's origin; the width must match
  // to 1e-9, while the height is allowed one pixel of slack.
  EXPECT_DOUBLE_EQ(drawn.left(), t.x0);
  EXPECT_DOUBLE_EQ(drawn.top(), t.y0);
  EXPECT_NEAR(drawn.width(), t.page_width * t.scale, 1e-9);
  EXPECT_NEAR(drawn.height(), t.page_height * t.scale, 1.0);
  // The canvas width counts as at least 320 when centring; a canvas reporting 200 pixels is
  // treated as 320, with its centre at 160.
  const double cw = std::max(app.preview_canvas->canvas_width(), 320);
  // Centred to within half a device pixel: the origin lies on the device
  // pixel grid, where the page's pixels meet the screen's.
  const double ratio = std::max(app.preview_canvas->devicePixelRatioF(), 1.0);
  EXPECT_NEAR(t.x0 + drawn.width() / 2.0, cw / 2.0, 0.5 / ratio);
  // The origin times the device pixel ratio must be whole: at ratio 2, an x0 of 10.5 passes (21)
  // but 10.25 does not (20.5).
  EXPECT_DOUBLE_EQ(t.x0 * ratio, std::round(t.x0 * ratio));
  EXPECT_DOUBLE_EQ(t.y0 * ratio, std::round(t.y0 * ratio));
  EXPECT_NEAR(t.page_width, ot::A4_WIDTH_PT, 0.01);
  EXPECT_TRUE(app.preview_page_photo);
  // The label reads page 1 of 2, counted from one.
  EXPECT_EQ(app.preview_page_var.get(), "第 1 / 2 页");
  EXPECT_EQ(app.preview_hint_var.get(), std::string("保留全部页面") + MANIPULATION_HINT);
  // The overlay lies above the page: the topmost item at its centre.
  const QRectF stamp = bounds("stamp_overlay");
  // The item hit first at the overlay's centre must carry the overlay's tag, so the page picture
  // is not drawn over it.
  EXPECT_TRUE(pdf_stamp::gui::canvas_item_tags(app.preview_canvas->topmost_item_at(stamp.center()))
                  .contains("stamp_overlay"));
}

TEST_F(PreviewTest, NoInputAndFailuresShowTheirMessages) {
  StampApp& app = open_window();
  wait_for_refresh();
  // With no input, the canvas shows the prompt to drop or choose a file and there is no transform.
  EXPECT_EQ(utf8(app.preview_canvas->message()), "将 PDF、Word 或图片拖到这里\n也可点击左侧“选择文件”");
  EXPECT_FALSE(app.preview_transform);

  // A default PdfSpec gives a file the test expects to have no pages, so the load fails with the
  // no-previewable-pages message and the counts fall to zero.
  ot::PdfSpec empty;
  ot::write_pdf(empty, work() / "empty.pdf");
  app._load_input_file(work() / "empty.pdf");
  wait_for_refresh();
  EXPECT_EQ(utf8(app.preview_canvas->message()), "无法预览输入文件\nPDF 没有可预览的页面。");
  EXPECT_EQ(app.preview_page_count, 0);
  EXPECT_EQ(app.preview_page_var.get(), "第 0 / 0 页");
  EXPECT_FALSE(app.preview_transform);
  EXPECT_EQ(app.preview_canvas->items_with_tag("preview_page").size(), 0);

  // A wrong password: the renderer's reason, nothing shown, no job possible.
  ot::PdfSpec locked = ot::text_document(2);
  locked.user_password = "right";
  // With an empty owner password the file would open with none at all.
  locked.owner_password = "owner";
  ot::write_pdf(locked, work() / "locked.pdf");
  app._load_input_file(work() / "locked.pdf");
  // The password is set after the load; each change brings a refresh that tries to open the file
  // again with it.
  app.password_var.set("wrong");
  wait_for_refresh();
  EXPECT_TRUE(utf8(app.preview_canvas->message()).starts_with("无法预览输入文件\n"));
  // preview_input_key stays empty while the file cannot be opened and is filled once the right
  // password opens it.
  EXPECT_FALSE(app.preview_input_key);
  app.password_var.set("right");
  wait_for_refresh();
  EXPECT_EQ(app.preview_page_count, 2);
  EXPECT_TRUE(app.preview_input_key);
  EXPECT_EQ(app.preview_canvas->message(), "");
}

// A page the renderer cannot draw fails alone: the document stays open with
// its page count, the buttons still turn to the pages that render, and the
// job may start. Rows: the document's pages, the bad one, and the page that
// "上页" or "下页" leads to from it.
struct UnreadablePageCase {
  // Also used as the suffix of the generated test name.
  const char* name;
  int pages;
  // Zero-based index of the page written unreadable.
  int bad_index;
  // Zero-based index expected after one click on the button that points towards it from the bad
  // page.
  int good_neighbour;
};

// Shares PreviewTest's helpers and takes its rows from the Pages instantiation below.
class UnreadablePageTest : public PreviewTest, public ::testing::WithParamInterface<UnreadablePageCase> {};

TEST_P(UnreadablePageTest, ThePageFailsAloneAndTheOthersStayReachable) {
  const UnreadablePageCase& row = GetParam();
  StampApp& app = open_window();
  app.output_page_mode_var.set(std::string(pdf_stamp::gui::OUTPUT_PAGE_MODE_ALL));
  const fs::path pdf = work() / "bad-page.pdf";
  // Only the page at bad_index fails to render; the others render.
  ot::write_pdf_with_unreadable_page(pdf, row.pages, row.bad_index);
  app._load_input_file(pdf);
  wait_for_refresh();
  ASSERT_EQ(app.preview_page_count, row.pages) << utf8(app.preview_canvas->message());
  ASSERT_TRUE(app.preview_transform) << "the first page renders";

  // _go_to_preview_page takes an absolute index, unlike the relative _change_preview_page.
  app._go_to_preview_page(row.bad_index);
  wait_for_refresh();
  const std::string pages = std::to_string(row.pages);
  // The label counts from one: bad_index 2 in a 4-page file gives page 3 of 4.
  const std::string bad_page = std::to_string(row.bad_index + 1);
  EXPECT_EQ(app.preview_page_index, row.bad_index);
  EXPECT_EQ(app.preview_page_count, row.pages) << "the failed page keeps the document's page count";
  EXPECT_EQ(app.preview_page_var.get(), "第 " + bad_page + " / " + pages + " 页");
  EXPECT_TRUE(utf8(app.preview_canvas->message()).starts_with("无法预览第 " + bad_page + " 页\n"))
      << utf8(app.preview_canvas->message());
  EXPECT_FALSE(app.preview_transform);
  // Preparing the input for a job must not throw even though one page cannot be drawn.
  EXPECT_NO_THROW(app._prepared_preview_input(pdf)) << "the job is not blocked by one page";

  // The previous button when the good page lies before the bad one, the next button otherwise.
  auto* button = find<QAbstractButton>(row.good_neighbour < row.bad_index ? "previous_page_button"
                                                                          : "next_page_button");
  QTest::mouseClick(button, Qt::LeftButton);
  wait_for_refresh();
  EXPECT_EQ(app.preview_page_index, row.good_neighbour);
  EXPECT_EQ(app.preview_canvas->message(), "");
  EXPECT_TRUE(app.preview_transform) << "a page that renders shows again";
  EXPECT_EQ(app.preview_canvas->items_with_tag("preview_page").size(), 1);
  EXPECT_EQ(app.preview_page_var.get(), "第 " + std::to_string(row.good_neighbour + 1) + " / " + pages + " 页");
}

// Rows: a 3-page file with its last page bad, going back to index 1; a 4-page file with index 2
// bad, going back to 1; the same file going on to 3.
INSTANTIATE_TEST_SUITE_P(Pages, UnreadablePageTest,
                         ::testing::Values(UnreadablePageCase{"LastThenBack", 3, 2, 1},
                                           UnreadablePageCase{"MiddleThenBack", 4, 2, 1},
                                           UnreadablePageCase{"MiddleThenOn", 4, 2, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreviewTest, AutomaticCountExcludesTrailingBlankPagesAndManualModeJudgesTheBox) {
  StampApp& app = open_window();
  ot::PdfSpec spec = ot::text_document(5);
  // Pages four and five (indices 3 and 4) get no content, so three pages count as used and the
  // automatic count is 3 out of 5.
  spec.pages[3].content.clear();
  spec.pages[4].content.clear();
  ot::write_pdf(spec, work() / "five.pdf");
  app._load_input_file(work() / "five.pdf");
  wait_for_refresh();
  ASSERT_EQ(app.preview_page_count, 5) << utf8(app.preview_canvas->message());
  EXPECT_EQ(app.preview_effective_page_count, 3);
  EXPECT_EQ(app.preview_auto_effective_page_count, 3);
  EXPECT_EQ(app.manual_effective_page_var.get(), "3") << "the suggestion shows in the box";
  // The box shows the suggestion but can be edited only in manual mode.
  EXPECT_FALSE(app.manual_effective_page_spinbox->isEnabled());
  EXPECT_EQ(app.preview_hint_var.get(), std::string("自动建议导出 1-3 页") + MANIPULATION_HINT);
  EXPECT_TRUE(app.preview_canvas->items_with_tag("excluded_page_notice").isEmpty());
  // Kept so the test can later show that turning the page does not analyse the blank pages again.
  const auto key = app.blank_page_analysis_key;
  ASSERT_TRUE(key);

  // Index 3 is page four, past the three counted pages, so it is shown as excluded.
  turn_to_page(3);
  EXPECT_EQ(app.preview_hint_var.get(), "此页不会导出，也不会参与完整章、骑缝章或签字的页码计算。");
  const auto notice = app.preview_canvas->items_with_tag("excluded_page_notice");
  // The notice has two items; the first covers exactly the drawn page rectangle.
  ASSERT_EQ(notice.size(), 2);
  const auto t = transform();
  EXPECT_EQ(notice.front()->sceneBoundingRect(),
            QRectF(t.x0, t.y0, t.page_width * t.scale, t.page_height * t.scale));
  // The veil lies above every overlay.
  for (QGraphicsItem* overlay : app.preview_canvas->items_with_tag("preview_overlay"))
    EXPECT_LT(overlay->zValue(), notice.front()->zValue());
  EXPECT_EQ(app.blank_page_analysis_key, key);

  // Manual mode starts from the suggestion and judges what is typed.
  app.output_page_mode_var.set(std::string(pdf_stamp::gui::OUTPUT_PAGE_MODE_MANUAL));
  // Setting the variable does not run the mode handler, so it is called directly.
  app._output_page_mode_changed();
  EXPECT_EQ(app.manual_effective_page_var.get(), "3");
  EXPECT_TRUE(app.manual_effective_page_spinbox->isEnabled());
  struct Typed {
    const char* text;
    int effective;
    std::string hint;
  };
  // Refused text (out of range, fractional, negative or empty) leaves the effective count at all 5
  // pages. The full-width three counts as 3, which excludes the shown page four; the full-width
  // four counts as 4 and includes it.
  for (const Typed& typed : {Typed{"7", 5, "最后有效页必须在 1 到 5 之间。"},
                             Typed{"2.5", 5, "最后有效页必须填写整数。"},
                             Typed{"-1", 5, "最后有效页必须填写整数。"},
                             Typed{"", 5, "最后有效页必须填写整数。"},
                             Typed{"３", 3, "此页不会导出，也不会参与完整章、骑缝章或签字的页码计算。"},
                             Typed{"４", 4, std::string("手动导出 1-4 页") + MANIPULATION_HINT},
                             Typed{"5", 5, std::string("手动导出 1-5 页") + MANIPULATION_HINT}}) {
    app.manual_effective_page_var.set(typed.text);
    app._manual_effective_page_changed();
    wait_for_refresh();
    EXPECT_EQ(app.preview_effective_page_count, typed.effective) << typed.text;
    EXPECT_EQ(app.preview_hint_var.get(), typed.hint) << typed.text;
    // The typed text is never rewritten in the box, whether accepted or refused.
    EXPECT_EQ(app.manual_effective_page_var.get(), typed.text) << "the user's text stays";
  }

  app.output_page_mode_var.set(std::string(pdf_stamp::gui::OUTPUT_PAGE_MODE_ALL));
  app._output_page_mode_changed();
  wait_for_refresh();
  EXPECT_EQ(app.preview_effective_page_count, 5);
  EXPECT_EQ(app.preview_hint_var.get(), std::string("保留全部页面") + MANIPULATION_HINT);
}

TEST_F(PreviewTest, FileDroppedOnTheViewIsLoaded) {
  StampApp& app = open_window();
  // A file manager sends the name's bytes percent-encoded; on Linux they
  // need not be UTF-8 (a name from an old archive or another locale).
  for (const std::string& name : {std::string("dropped.pdf"), std::string("\xba\xcf\xcd\xac-\xff.pdf")}) {
    // The second name's bytes are used as they stand; the test needs only that they are not valid
    // UTF-8.
    const fs::path input = make_pdf(work() / name, 2);
    QMimeData data;
    // Percent-encoding keeps the slashes; each line of a text/uri-list ends with CR LF.
    data.setData("text/uri-list",
                 "file://" + QByteArray::fromStdString(input.native()).toPercentEncoding("/") + "\r\n");
    const QPointF centre = viewport()->rect().center();
    // A file drag that enters is accepted and changes the canvas background; the drop puts it
    // back.
    QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(utf8(app.preview_canvas->background()), "#eaf4ff");
    QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport(), &drop);
    // The streamed back() runs only when the expectation fails, so it never reads an empty list.
    EXPECT_TRUE(dialogs_->shown.empty()) << dialogs_->shown.back().text;
    EXPECT_EQ(utf8(app.preview_canvas->background()), "#d7d7d7");
    // The input variable holds the file name's native bytes unchanged, even when they are not
    // UTF-8.
    EXPECT_EQ(app.input_var.get(), input.native()) << "the name keeps its bytes";
    wait_for_refresh();
    EXPECT_EQ(app.preview_page_count, 2) << utf8(app.preview_canvas->message());
    // A successful load leaves no please-first prompt in the hint.
    EXPECT_EQ(app.preview_hint_var.get().find("请先"), std::string::npos) << app.preview_hint_var.get();
  }
}

TEST(ResolveOutputPageCount, FollowsTheModeAndJudgesTheManualText) {
  using pdf_stamp::gui::_resolve_output_page_count;
  const std::string all(pdf_stamp::gui::OUTPUT_PAGE_MODE_ALL);
  const std::string automatic(pdf_stamp::gui::OUTPUT_PAGE_MODE_AUTO);
  const std::string manual(pdf_stamp::gui::OUTPUT_PAGE_MODE_MANUAL);
  struct Row {
    std::string mode;
    int pages;
    int detected;
    const char* manual;
    // Read only when refusal is null; a refused row expects a StampError carrying exactly that
    // message.
    int result;             // when no refusal
    const char* refusal;    // or the message
  };
  // All mode ignores the detected count and the manual text; automatic mode refuses a detected
  // count of 0 or above the page count (6 of 5). Manual mode trims spaces and leading zeros (" 004
  // " is 4) and takes full-width digits, but refuses a sign or inner spaces. The overlong number
  // is reported as out of range, not as non-integer.
  const Row rows[] = {
      {all, 0, 0, "", 0, "PDF 没有可处理的页面。"},
      {all, 5, 3, "x", 5, nullptr},
      {automatic, 5, 3, "x", 3, nullptr},
      {automatic, 5, 0, "", 0, "自动识别的有效页数无效。"},
      {automatic, 5, 6, "", 0, "自动识别的有效页数无效。"},
      {manual, 5, 3, " 004 ", 4, nullptr},
      {manual, 5, 3, "３", 3, nullptr},
      {manual, 5, 3, "0", 0, "最后有效页必须在 1 到 5 之间。"},
      {manual, 5, 3, "99999999999999", 0, "最后有效页必须在 1 到 5 之间。"},
      {manual, 5, 3, "+2", 0, "最后有效页必须填写整数。"},
      {manual, 5, 3, "1 2", 0, "最后有效页必须填写整数。"},
      {manual, 5, 3, "", 0, "最后有效页必须填写整数。"},
      {"其他", 5, 3, "2", 0, "不支持的导出页面模式。"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode + " / " + row.manual);
    if (row.refusal == nullptr) {
      EXPECT_EQ(_resolve_output_page_count(row.mode, row.pages, row.detected, row.manual), row.result);
      continue;
    }
    // Only StampError is caught; any other exception escapes and fails the test.
    try {
      _resolve_output_page_count(row.mode, row.pages, row.detected, row.manual);
      ADD_FAILURE() << "no refusal";
    } catch (const StampError& error) {
      EXPECT_STREQ(error.what(), row.refusal);
    }
  }
}

// ------------------------------------------------------------ dragging

TEST_F(PreviewTest, DragMovesTheOverlayWithThePointerAndWritesItsRatios) {
  StampApp& app = loaded(1);
  QGraphicsItem* page = item("preview_page");
  const QRectF before = bounds("stamp_overlay");
  // The start is rounded so the moves below are whole-pixel offsets from the press point.
  const QPointF start = before.center().toPoint();
  press(start);
  EXPECT_EQ(app.selected_overlay_tag(), "stamp_overlay");
  EXPECT_TRUE(app.delete_overlay_button->isEnabled());
  // Pressing on an overlay drops a refresh that was pending, so it cannot redraw items under the
  // pointer.
  EXPECT_FALSE(app.preview_after_id) << "the press cancels the pending refresh";
  ASSERT_TRUE(item("selection_outline"));
  const QRectF outline_before = bounds("selection_outline");

  // Four moves of 10 pixels each leave the overlay 40 pixels to the right and at the same height.
  for (int step = 1; step <= 4; ++step) move_to(start + QPointF(10 * step, 0));
  const QRectF moved = bounds("stamp_overlay");
  EXPECT_DOUBLE_EQ(moved.left(), before.left() + 40);
  EXPECT_DOUBLE_EQ(moved.top(), before.top());
  EXPECT_DOUBLE_EQ(bounds("selection_outline").left(), outline_before.left() + 40);
  EXPECT_FALSE(app.preview_after_id) << "nothing is refreshed during a drag";
  // The page item is the same object before and after the drag, so the drag moved overlay items
  // only.
  EXPECT_EQ(item("preview_page"), page) << "the page is not drawn again";

  release(start + QPointF(40, 0));
  EXPECT_FALSE(app.drag_tag);
  ASSERT_TRUE(app.custom_stamp_position());
  const auto t = transform();
  // Ratios of the overlay's centre: x from the page's left edge, y from the bottom edge, since
  // screen y grows downwards. On a page 595 points wide at scale 1, 40 pixels move x from 0.5 to
  // about 0.567.
  const double x_ratio = ((moved.left() + moved.right()) / 2 - t.x0) / t.scale / t.page_width;
  const double y_ratio = 1.0 - ((moved.top() + moved.bottom()) / 2 - t.y0) / t.scale / t.page_height;
  EXPECT_DOUBLE_EQ(app.custom_stamp_position()->x_ratio, x_ratio);
  EXPECT_DOUBLE_EQ(app.custom_stamp_position()->y_ratio, y_ratio);
  // Allowed one pixel's worth of ratio, for the whole-pixel rounding of the pointer.
  EXPECT_NEAR(x_ratio, 0.5 + 40 / (t.scale * t.page_width), 1.0 / (t.scale * t.page_width));
  // The form's x field shows the ratio as a percentage, to within 0.05.
  EXPECT_NEAR(app.normal_x_percent_var.get(), x_ratio * 100, 0.05);
  ASSERT_TRUE(app.preview_after_id) << "one refresh follows the release";
  wait_for_refresh();
  const QRectF redrawn = bounds("stamp_overlay");
  EXPECT_NEAR(redrawn.left(), moved.left(), 1.0) << "redrawn where it was dropped";
  EXPECT_NEAR(redrawn.top(), moved.top(), 1.0);
  EXPECT_EQ(app.selected_overlay_tag(), "stamp_overlay") << "the selection survives the refresh";
}

TEST_F(PreviewTest, ARefreshDuringADragLosesNoMovement) {
  StampApp& app = loaded(1);
  const QRectF before = bounds("stamp_overlay");
  const QPointF start = before.center().toPoint();
  const auto t = transform();
  press(start);
  for (int step = 1; step <= 4; ++step) move_to(start + QPointF(10 * step, 0));
  // What a resize of the window asks for arrives in the middle of the drag.
  app._refresh_preview();
  for (int step = 5; step <= 8; ++step) move_to(start + QPointF(10 * step, 0));
  release(start + QPointF(80, 0));
  ASSERT_TRUE(app.custom_stamp_position());
  // Eight moves of 10 pixels: the stored ratio must reflect the whole 80 pixels.
  EXPECT_NEAR(app.custom_stamp_position()->x_ratio, 0.5 + 80 / (t.scale * t.page_width),
              1.0 / (t.scale * t.page_width))
      << "the whole movement counts";
  wait_for_refresh();
  EXPECT_NEAR(bounds("stamp_overlay").center().x(), before.center().x() + 80, 1.5);
}

// A click in the moment after another document is loaded, before its preview
// is drawn, finds no overlay of the previous document to move.
TEST_F(PreviewTest, AClickRightAfterALoadMovesNothingOfThePreviousDocument) {
  StampApp& app = loaded(1);
  const QRectF stamp = bounds("stamp_overlay");
  press(stamp.center());
  // Three diagonal moves end 60 pixels up and left, so the custom position differs from the
  // preset.
  for (int step = 1; step <= 3; ++step) move_to(stamp.center() + QPointF(-20 * step, -20 * step));
  release(stamp.center() + QPointF(-60, -60));
  ASSERT_TRUE(app.custom_stamp_position());
  wait_for_refresh();
  const QRectF old_place = bounds("stamp_overlay");

  // No wait follows the load, so the click below lands before the new document's preview is drawn.
  app._load_input_file(make_pdf(work() / "second.pdf", 1));
  ASSERT_FALSE(app.custom_stamp_position());
  // The click is aimed where the previous document's stamp was last drawn.
  click(old_place.center());
  EXPECT_FALSE(app.custom_stamp_position()) << "the new document's stamp stays at its preset";
  EXPECT_FALSE(app.selected_overlay_tag());
}

// A seal far larger than the screen needs (here 40000 pixels wide, drawn a
// hundred or so wide) is reduced for the screen; the page and the seal show,
// and no message of the image library reaches the window.
TEST_F(PreviewTest, AVeryLargeSealIsReducedForTheScreen) {
  StampApp& app = loaded(1);
  const fs::path wide = work() / "wide-seal.png";
  // An opaque picture 40000 by 40 pixels.
  ot::write_rgba_png(wide, ot::solid_image(40000, 40, 200, 20, 20, 255));
  app.image_var.set(wide.string());
  // The width is a percentage of the page width, so the overlay should be about a tenth of the
  // drawn page wide.
  app.normal_width_var.set("10");
  wait_for_refresh();
  EXPECT_EQ(app.preview_canvas->message(), "") << utf8(app.preview_canvas->message());
  EXPECT_EQ(app.preview_page_count, 1);
  ASSERT_TRUE(app.preview_transform) << "the page still shows";
  ASSERT_TRUE(item("stamp_overlay")) << app.status_var.get();
  const auto t = transform();
  EXPECT_NEAR(bounds("stamp_overlay").width(), 0.10 * t.page_width * t.scale, 2.0);
  // The status line carries no text containing "reduce".
  EXPECT_EQ(app.status_var.get().find("reduce"), std::string::npos) << app.status_var.get();

  // Decoded once, no larger than the screen can use, in its own proportions.
  const auto prepared = app.overlay_image_cache.prepared(wide, 1.0, 0.0);
  // The prepared picture's width is capped at PREVIEW_ARTWORK_MAX_SIDE_PX, and its proportions
  // stay within 5 percent of 1000 to 1.
  EXPECT_EQ(prepared->width, pdf_stamp::gui::PREVIEW_ARTWORK_MAX_SIDE_PX);
  EXPECT_NEAR(prepared->aspect_ratio(), 40000.0 / 40.0, 40000.0 / 40.0 * 0.05);
}

TEST_F(PreviewTest, DragStopsAtThePageEdgeAndLeavesItAtOnce) {
  StampApp& app = loaded(1, "右下");
  const auto t = transform();
  // The page as the screen shows it: its picture's whole pixels.
  const double page_right = t.page_pixels(1.0).right;
  const double page_bottom = t.page_pixels(1.0).bottom;
  const QRectF before = bounds("stamp_overlay");
  // With the preset at the bottom right and margin 0, the overlay meets the page's drawn corner.
  EXPECT_NEAR(before.right(), page_right, 1.0) << "margin 0 touches the corner";
  EXPECT_NEAR(before.bottom(), page_bottom, 1.0);

  const QPointF start = before.center().toPoint();
  press(start);
  // Overshooting by 100 and 60 pixels only pins the overlay to the right and bottom edges.
  move_to(start + QPointF(100, 60));
  EXPECT_DOUBLE_EQ(bounds("stamp_overlay").right(), page_right);
  EXPECT_DOUBLE_EQ(bounds("stamp_overlay").bottom(), page_bottom);
  // Going back 10 pixels from the overshoot moves the overlay 10 pixels at once; the overshoot is
  // not carried over.
  move_to(start + QPointF(90, 50));
  EXPECT_DOUBLE_EQ(bounds("stamp_overlay").right(), page_right - 10) << "back at once";
  EXPECT_DOUBLE_EQ(bounds("stamp_overlay").bottom(), page_bottom - 10);
  // Far past the left and top edges.
  move_to(start - QPointF(5000, 5000));
  EXPECT_DOUBLE_EQ(bounds("stamp_overlay").left(), t.x0);
  EXPECT_DOUBLE_EQ(bounds("stamp_overlay").top(), t.y0);
  release(start - QPointF(5000, 5000));
  ASSERT_TRUE(app.custom_stamp_position());

  // With a margin the drop against the edge settles the margin inwards.
  app.margin_var.set("10");
  wait_for_refresh();
  // 10 millimetres is 10 × 72 / 25.4 ≈ 28.35 points, about 28.3 pixels at scale 1.
  const double margin_px = 10 * 72.0 / 25.4 * t.scale;
  EXPECT_NEAR(bounds("stamp_overlay").left(), t.x0 + margin_px, 1.0);
}

TEST_F(PreviewTest, SeamStripMovesOnlyUpAndDown) {
  StampApp& app = loaded(3);
  // Only the seam strip is drawn, so the press lands on it.
  app.normal_enabled_var.set(false);
  app.seam_enabled_var.set(true);
  wait_for_refresh();
  const QRectF before = bounds("seam_overlay");
  const auto t = transform();
  const QPointF start = before.center().toPoint();
  press(start);
  EXPECT_EQ(app.selected_overlay_tag(), "seam_overlay");
  EXPECT_EQ(utf8(app.status_text()), "已选中骑缝章；删除时会移除整组骑缝章。");
  const double halfway = t.y0 + t.page_height * t.scale / 2;
  // The target is 80 pixels to the left, at the page's vertical middle, rounded to whole pixels.
  const QPointF target = QPointF(start.x() - 80, halfway).toPoint();
  move_to(target);
  // The sideways part of the move is ignored; only the vertical part moves the strip.
  EXPECT_DOUBLE_EQ(bounds("seam_overlay").left(), before.left());
  EXPECT_DOUBLE_EQ(bounds("seam_overlay").top(), before.top() + (target.y() - start.y()));
  release(target);
  ASSERT_TRUE(app.custom_seam_y_ratio());
  // The drop at the middle stores a ratio of 0.5, give or take a pixel and a half.
  EXPECT_NEAR(*app.custom_seam_y_ratio(), 0.5, 1.5 / (t.scale * t.page_height));
  wait_for_refresh();
  // Index 2 is the third page; its strip sits at the same height, since the ratio applies to the
  // whole group.
  turn_to_page(2);
  EXPECT_NEAR(bounds("seam_overlay").center().y(), halfway, 1.0) << "every strip moved";
}

TEST_F(PreviewTest, PressOnTheTopmostOverlayOrOnNothing) {
  StampApp& app = loaded(1);
  const fs::path signature = work() / "sign.png";
  ot::write_rgba_png(signature, ot::solid_image(60, 30, 0, 0, 0, 255));
  app.signature_person_var.set("张三");
  app.signature_var.set(signature.string());
  app._add_free_signature_current_page();
  wait_for_refresh();
  // Both centred: the signature was drawn last, so it is on top.
  const QPointF centre = bounds("signature_overlay:0").center();
  ASSERT_TRUE(bounds("stamp_overlay").contains(centre));
  click(centre);
  EXPECT_EQ(app.selected_overlay_tag(), "signature_overlay:0");
  EXPECT_EQ(utf8(app.status_text()), "已选中：第 1 页“张三”的签字。");
  // The page itself clears the selection, and so does empty canvas.
  const auto t = transform();
  // A click 5 pixels inside the page corner, away from the centred overlays, hits the page item.
  click(QPointF(t.x0 + 5, t.y0 + 5));
  EXPECT_FALSE(app.selected_overlay_tag());
  EXPECT_FALSE(app.delete_overlay_button->isEnabled());
  EXPECT_FALSE(item("selection_outline"));
  click(centre);
  // A point near the canvas corner, outside the page.
  click(QPointF(2, 2));
  EXPECT_FALSE(app.selected_overlay_tag());
}

// ------------------------------------------------------------ wheel

TEST_F(PreviewTest, WheelStepsWithinTheBoundsOfTheSizeBasis) {
  StampApp& app = loaded(1);
  struct Row {
    const char* basis;
    const char* width;
    int delta;
    const char* result;
  };
  // Percent basis: one step per notch, held to 1 to 100. Millimetre basis: two per notch, held to
  // 1 to 1000, so 999 becomes 1000 and 1 stays 1. A zero delta changes nothing but is still taken.
  const Row rows[] = {
      {"按页宽比例", "19", 120, "20"},  {"按页宽比例", "19", -120, "18"},
      {"按页宽比例", "100", 120, "100"}, {"按页宽比例", "1", -240, "1"},
      {"按页宽比例", "19", -240, "17"},  // two notches at once
      {"按页宽比例", "19", 15, "19"},  // an eighth of a notch waits for the rest
      {"固定毫米", "19", 120, "21"},
      {"固定毫米", "1", -120, "1"},      {"固定毫米", "999", 120, "1000"},
      {"固定毫米", "19", 0, "19"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.basis) + " " + row.width + " " + std::to_string(row.delta));
    app.size_mode_var.set(row.basis);
    app.normal_width_var.set(row.width);
    wait_for_refresh();
    EXPECT_TRUE(wheel(bounds("stamp_overlay").center(), row.delta));
    EXPECT_EQ(app.normal_width_var.get(), row.result);
  }
  // Over the page or the empty canvas the wheel is not the canvas's.
  const auto t = transform();
  // Over the page or the bare canvas the event is left unaccepted, so it can scroll the view.
  EXPECT_FALSE(wheel(QPointF(t.x0 + 5, t.y0 + 5), 120));
  EXPECT_FALSE(wheel(QPointF(1, 1), 120));
}

TEST_F(PreviewTest, WheelOverAStripOrASignatureChangesThatOne) {
  StampApp& app = loaded(2);
  app.seam_enabled_var.set(true);
  const fs::path signature = work() / "sign.png";
  ot::write_rgba_png(signature, ot::solid_image(60, 30, 0, 0, 0, 255));
  app.signature_person_var.set("甲");
  app.signature_var.set(signature.string());
  app._add_free_signature_current_page();
  app.signature_person_var.set("乙");
  app._add_free_signature_current_page();
  wait_for_refresh();
  // Apart from the first: the second, on top, dragged a third of the page to the left.
  const QPointF on_top = bounds("signature_overlay:1").center().toPoint();
  // The second signature is dragged a third of the page width to the left so the two no longer
  // overlap.
  const QPointF apart = on_top - QPointF(transform().page_width * transform().scale / 3, 0);
  press(on_top);
  move_to(apart);
  release(apart);
  wait_for_refresh();
  EXPECT_EQ(app.selected_overlay_tag(), "signature_overlay:1");
  ASSERT_FALSE(bounds("signature_overlay:1").intersects(bounds("signature_overlay:0")));

  // A notch over the seam strip changes the seam width only; the stamp width stays as it was.
  EXPECT_TRUE(wheel(bounds("seam_overlay").center(), 120));
  EXPECT_EQ(app.seam_width_var.get(), "20");
  EXPECT_EQ(app.normal_width_var.get(), "19");

  click(bounds("signature_overlay:1").center());  // B selected...
  // The wheel acts on the overlay under the pointer, not the selected one, and selects it: A grows
  // to 17 while B keeps 16.
  EXPECT_TRUE(wheel(bounds("signature_overlay:0").center(), 120));  // ...A turned
  EXPECT_EQ(app.selected_overlay_tag(), "signature_overlay:0");
  EXPECT_EQ(app.signature_placements()[0].width_value, 17);
  EXPECT_EQ(app.signature_placements()[1].width_value, 16);
  // The signature width field follows the overlay the wheel just selected.
  EXPECT_EQ(app.signature_width_var.get(), "17");
}

// ------------------------------------------------------------ deleting

TEST_F(PreviewTest, DeleteTakesTheCurrentPageOutOfTheRange) {
  StampApp& app = loaded(3);
  // Index 1 is page two, so the range "all" of a 3-page file becomes "1,3".
  turn_to_page(1);
  click(bounds("stamp_overlay").center());
  QTest::keyClick(app.preview_canvas, Qt::Key_Delete);
  ASSERT_EQ(app.normal_placements().size(), 1u);
  EXPECT_EQ(app.normal_placements()[0].page_range, "1,3");
  EXPECT_EQ(utf8(app.status_text()), "已删除当前页完整章。");
  EXPECT_FALSE(app.selected_overlay_tag());
  wait_for_refresh();
  EXPECT_FALSE(item("stamp_overlay:0")) << "gone from page 2";

  // Once the form's stamp is a list entry it is drawn as stamp_overlay:0.
  turn_to_page(0);
  click(bounds("stamp_overlay:0").center());
  app.delete_overlay_button->click();
  ASSERT_EQ(app.normal_placements().size(), 1u);
  EXPECT_EQ(app.normal_placements()[0].page_range, "3");
  wait_for_refresh();
  turn_to_page(2);
  click(bounds("stamp_overlay:0").center());
  QTest::keyClick(app.preview_canvas, Qt::Key_Delete);
  // Removing the entry's last page empties the list and switches the form's stamp off.
  EXPECT_TRUE(app.normal_placements().empty());
  EXPECT_FALSE(app.normal_enabled_var.get());

  // The seam strip asks first.
  app.seam_enabled_var.set(true);
  wait_for_refresh();
  click(bounds("seam_overlay").center());
  // Answers are taken in order; declining leaves the strip switched on.
  dialogs_->yes_no_answers = {false};
  QTest::keyClick(app.preview_canvas, Qt::Key_Delete);
  EXPECT_TRUE(app.seam_enabled_var.get());
  ASSERT_FALSE(dialogs_->shown.empty());
  EXPECT_EQ(dialogs_->shown.back().title, "删除整组骑缝章");
  dialogs_->yes_no_answers = {true};
  QTest::keyClick(app.preview_canvas, Qt::Key_Delete);
  EXPECT_FALSE(app.seam_enabled_var.get());
  EXPECT_EQ(utf8(app.status_text()), "已删除整组骑缝章。");
}

TEST_F(PreviewTest, DeleteRefusalChangesNothing) {
  StampApp& app = loaded(3);
  click(bounds("stamp_overlay").center());
  // The overlay is still drawn, but the invalid width makes the delete refuse with a dialog; the
  // list stays empty and the stamp stays on.
  app.normal_width_var.set("abc");  // no refresh yet: the overlay stays
  QTest::keyClick(app.preview_canvas, Qt::Key_Delete);
  ASSERT_FALSE(dialogs_->shown.empty());
  EXPECT_EQ(dialogs_->shown.back().title, "无法删除");
  EXPECT_EQ(dialogs_->shown.back().text, "完整章宽度必须填写数字。");
  EXPECT_TRUE(app.normal_placements().empty());
  EXPECT_TRUE(app.normal_enabled_var.get());
}

// ------------------------------------------------------------ adding

TEST_F(PreviewTest, AddingAStampKeepsTheFormsStampAndSelectsTheNewOne) {
  StampApp& app = loaded(3, "右下", "last");
  turn_to_page(1);
  app.findChild<QAbstractButton*>("add_stamp_button")->click();
  // The form's stamp is kept as entry 0 with its range and preset; the new entry covers page 2
  // only, centred, with x ratio 0.5.
  ASSERT_EQ(app.normal_placements().size(), 2u);
  EXPECT_EQ(app.normal_placements()[0].page_range, "last");
  EXPECT_EQ(app.normal_placements()[0].position, pdf_stamp::position::BOTTOM_RIGHT);
  EXPECT_EQ(app.normal_placements()[1].page_range, "2");
  EXPECT_EQ(app.normal_placements()[1].position, pdf_stamp::position::CENTER);
  EXPECT_EQ(app.normal_placements()[1].custom_x_ratio, 0.5);
  EXPECT_EQ(app.selected_overlay_tag(), "stamp_overlay:1");
  // The form shows the new, selected entry's range.
  EXPECT_EQ(app.normal_pages_var.get(), "2");
  EXPECT_EQ(utf8(app.status_text()), "已在第 2 页增加一个完整章，可拖动或用滚轮调整大小。");
  wait_for_refresh();
  const auto t = transform();
  EXPECT_NEAR(bounds("stamp_overlay:1").center().x(), t.x0 + t.page_width * t.scale / 2, 1.0);
  EXPECT_TRUE(item("selection_outline"));
  // Entry 0 is not drawn on page two, since its range is the last page.
  EXPECT_FALSE(item("stamp_overlay:0")) << "the form's stamp stays on the last page";
}

TEST_F(PreviewTest, AddingIsRefusedWithItsBox) {
  StampApp& app = open_window();
  app._add_free_stamp_current_page();
  ASSERT_EQ(dialogs_->shown.size(), 1u);
  EXPECT_EQ(dialogs_->shown.back().title, "请先加载文档");

  ot::PdfSpec spec = ot::text_document(3);
  // The third page is blank, so only two pages count.
  spec.pages[2].content.clear();
  ot::write_pdf(spec, work() / "doc.pdf");
  app._load_input_file(work() / "doc.pdf");
  wait_for_refresh();
  ASSERT_EQ(app.preview_effective_page_count, 2);
  app._add_free_stamp_current_page();
  EXPECT_EQ(dialogs_->shown.back().title, "请先选择印章");
  app._add_free_signature_current_page();
  EXPECT_EQ(dialogs_->shown.back().title, "请先选择签字人");
  app.signature_person_var.set("张三");
  app.signature_var.set((work() / "missing.png").string());
  // A signature file that does not exist is refused with the same title as no signer.
  app._add_free_signature_current_page();
  EXPECT_EQ(dialogs_->shown.back().title, "请先选择签字人");

  // Index 2 is the blank, excluded third page.
  turn_to_page(2);
  app._add_free_stamp_current_page();
  EXPECT_EQ(dialogs_->shown.back().title, "当前页不会导出");
  EXPECT_EQ(dialogs_->shown.back().text, "当前页已被导出页面设置排除，不能在此页加章。");
  app._add_free_signature_current_page();
  EXPECT_EQ(dialogs_->shown.back().text, "当前页已被导出页面设置排除，不能在此页签字。");

  turn_to_page(0);
  // While the processing flag is set, adding is refused with a warning.
  app.processing = true;
  app._add_free_signature_current_page();
  EXPECT_EQ(dialogs_->shown.back().kind, "warning");
  EXPECT_EQ(dialogs_->shown.back().title, "正在生成");
  app.processing = false;

  ot::write_rgba_png(work() / "sign.png", ot::solid_image(60, 30, 0, 0, 0, 255));
  app.signature_var.set((work() / "sign.png").string());
  app.signature_width_var.set("0");
  app._add_free_signature_current_page();
  EXPECT_EQ(dialogs_->shown.back().title, "无法在本页签字");
  EXPECT_EQ(dialogs_->shown.back().text, "签字宽度必须大于 0。");
  EXPECT_TRUE(app.signature_placements().empty());
  app.signature_width_var.set("16");
  app._add_free_signature_current_page();
  ASSERT_EQ(app.signature_placements().size(), 1u);
  EXPECT_EQ(app.signature_placements()[0].page_range, "1");
  EXPECT_EQ(app.signature_placements()[0].signer_name, "张三");
  EXPECT_EQ(utf8(app.status_text()), "已在第 1 页增加“张三”的签字，可拖动或用滚轮调整大小。");
}

// ------------------------------------------------------------ one owner for the page objects

TEST_F(PreviewTest, EveryActionOnThePageObjectsAsksForOneRefresh) {
  StampApp& app = loaded(2);
  ot::write_rgba_png(work() / "sign.png", ot::solid_image(60, 30, 0, 0, 0, 255));
  app.signature_person_var.set("张三");
  app.signature_var.set((work() / "sign.png").string());
  // The actions run in this order and rely on one another: the press and drop use stamp_overlay:1
  // made by AddStamp, Delete removes the signature selected just before, and AddListEntry brings
  // the stamps to three.
  const std::vector<std::pair<std::string, std::function<void()>>> actions = {
      {"SelectFormStamp", [&] { app._select_overlay("stamp_overlay"); }},
      {"WheelFormStamp", [&] { wheel(bounds("stamp_overlay").center(), 120); }},
      {"AddStamp", [&] { app._add_free_stamp_current_page(); }},
      {"SelectListEntry", [&] { app._select_overlay("stamp_overlay:0"); }},
      {"WheelListEntry", [&] { wheel(bounds("stamp_overlay:0").center(), 120); }},
      {"PressOnListEntry", [&] { press(bounds("stamp_overlay:1").center()); }},
      {"DropListEntry", [&] { release(bounds("stamp_overlay:1").center()); }},
      {"AddSignature", [&] { app._add_free_signature_current_page(); }},
      {"SelectSignature", [&] { app._select_overlay("signature_overlay:0"); }},
      {"TypeSignatureWidth", [&] { app.signature_width_var.set("18"); }},
      {"ChooseSignaturePreset", [&] { app._signature_position_changed(); }},
      {"Delete", [&] { app._delete_selected_overlay(); }},
      {"AddListEntry", [&] { app._add_normal_placement(); }},
      {"LoadListEntry",
       [&] {
         app._open_normal_placements_dialog();
         app.normal_placement_tree->setCurrentItem(app.normal_placement_tree->topLevelItem(0));
       }},
      {"FineTune", [&] { set_positions(40.0, 40.0, 40.0); }},
      {"ChooseStampPreset", [&] { app._normal_position_changed(); }},
      {"Reset", [&] { app._reset_custom_positions(); }},
      {"TurnThePage", [&] { app._change_preview_page(1); }},
  };
  for (const auto& [name, action] : actions) {
    SCOPED_TRACE(name);
    // Waiting first clears any pending refresh, so only the action's own requests are counted.
    wait_for_refresh();
    // Each action must ask for exactly one refresh: none would leave the picture stale, and more
    // would draw it twice.
    EXPECT_EQ(preview_requests(action), 1);
  }
  EXPECT_EQ(app.normal_placements().size(), 3u) << "the actions ran";
  EXPECT_EQ(app.signature_placements().size(), 0u);
}

TEST_F(PreviewTest, AddingOnThePageRefusesAFormRangeThatDoesNotResolve) {
  StampApp& app = loaded(3, "右下", "last");
  struct Row {
    const char* pages;
    const char* message;
  };
  // An open-ended range, a page outside 1 to 3 and a descending range are each refused with their
  // own message.
  for (const Row& row : {Row{"1-", "无效的页码范围：1-"}, Row{"0", "页码必须在 1 到 3 之间。"},
                         Row{"3-1", "页码范围必须从小到大：3-1"}}) {
    SCOPED_TRACE(row.pages);
    app.normal_pages_var.set(row.pages);
    // Taken before the click so the test can show the status line is left unchanged.
    const std::string status = app.status_var.get();
    app.findChild<QAbstractButton*>("add_stamp_button")->click();
    ASSERT_FALSE(dialogs_->shown.empty());
    EXPECT_EQ(dialogs_->shown.back().kind, "error");
    EXPECT_EQ(dialogs_->shown.back().title, "无法在本页加章");
    EXPECT_EQ(dialogs_->shown.back().text, row.message);
    EXPECT_TRUE(app.normal_placements().empty());
    EXPECT_EQ(app.status_var.get(), status) << "no success is reported";
  }
  // A range that resolves: the form's stamp and the new one are both drawn.
  app.normal_pages_var.set("1");
  app._add_free_stamp_current_page();
  wait_for_refresh();
  EXPECT_TRUE(item("stamp_overlay:0"));
  EXPECT_TRUE(item("stamp_overlay:1"));
}

TEST_F(PreviewTest, SelectionSurvivesADrawingThatCouldNotDrawTheOverlays) {
  StampApp& app = loaded(2);
  ot::write_rgba_png(work() / "sign.png", ot::solid_image(60, 30, 0, 0, 0, 255));
  // The helper adds the signature and leaves it selected, as the outline shows.
  add_signature_on_page("张三", work() / "sign.png", 0);
  wait_for_refresh();
  ASSERT_TRUE(item("selection_outline"));
  pdf_stamp::gui::TextValue* fields[] = {&app.opacity_var, &app.margin_var, &app.rotation_var,
                                         &app.normal_width_var, &app.seam_width_var};
  for (pdf_stamp::gui::TextValue* field : fields) {
    const std::string typed = field->get();
    SCOPED_TRACE(typed);
    // A blank field leaves the value without a number until it is typed again.
    field->set("");  // retyped: briefly no number
    wait_for_refresh();
    // A stamp width sizes no signature: only the common values stop it.
    const bool width = field == &app.normal_width_var || field == &app.seam_width_var;
    EXPECT_EQ(bool(item("signature_overlay:0")), width);
    EXPECT_EQ(app.selected_overlay_tag(), "signature_overlay:0");
    EXPECT_TRUE(app.delete_overlay_button->isEnabled());
    field->set(typed);
    wait_for_refresh();
    EXPECT_TRUE(item("selection_outline"));
  }
  app.signature_width_var.set("20");
  EXPECT_EQ(app.signature_placements()[0].width_value, 20) << "the width still reaches it";

  // A drawing that leaves the selected object out ends the selection.
  click(bounds("stamp_overlay").topLeft() + QPointF(2, 2));  // beside the signature
  ASSERT_EQ(app.selected_overlay_tag(), "stamp_overlay");
  // The stamp now covers page two only, so the drawing of page one leaves it out and the selection
  // ends.
  app.normal_pages_var.set("2");
  wait_for_refresh();
  EXPECT_FALSE(app.selected_overlay_tag());
  EXPECT_FALSE(app.delete_overlay_button->isEnabled());
}

TEST_F(PreviewTest, SmallWheelEventsStepOncePerNotch) {
  StampApp& app = loaded(1);
  const QPointF centre = bounds("stamp_overlay").center();
  // Fifteen events of 8 add to 120, one notch: the width goes from 19 to 20, and each small event
  // is still taken.
  for (int event = 0; event < 15; ++event) EXPECT_TRUE(wheel(centre, 8)) << "the canvas takes each";
  EXPECT_EQ(app.normal_width_var.get(), "20") << "fifteen eighths of a notch are one notch";
  // Two events of 60 make the next full notch: after the first the width stays 20, and the second
  // brings it to 21.
  EXPECT_TRUE(wheel(centre, 60));
  EXPECT_EQ(app.normal_width_var.get(), "20");
  EXPECT_TRUE(wheel(centre, 60));
  EXPECT_EQ(app.normal_width_var.get(), "21");
}

}  // namespace
