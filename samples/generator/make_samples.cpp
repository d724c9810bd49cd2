// Writes the sample files the README runs on: a short Chinese purchase
// contract whose last page is empty but for its page number (contract.pdf), a
// red round company seal (seal.png) and a handwritten-looking signature
// (signature.png), both on a transparent background.
//
// Usage: make_samples [output folder]   (default: the working folder)
// Needs a Qt platform plugin; run with QT_QPA_PLATFORM=offscreen on a server.
// The contract embeds a subset of Noto Serif CJK SC (Debian: fonts-noto-cjk).

#include <QtCore/QDir>
#include <QtCore/QMarginsF>
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QFontInfo>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPageSize>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPdfWriter>
#include <QtGui/QPen>
#include <QtGui/QPolygonF>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace {

// The serif family sets the body, headings, tables and the seal's lettering; the sans family below
// is used only by the page frame's header and page number.
const QString SERIF_FAMILY = QStringLiteral("Noto Serif CJK SC");
const QString SANS_FAMILY = QStringLiteral("Noto Sans CJK SC");

// Refuses to go on with a fallback font: a sample full of empty boxes is worse
// than no sample.
QFont cjk_font(const QString& family, double point_size, bool bold = false) {
  QFont font(family);
  font.setPointSizeF(point_size);
  font.setBold(bold);
  // QFontInfo reports the family the font database really matched, so a missing family shows up as
  // a different name here and becomes an exception that main turns into exit code 1.
  if (QFontInfo(font).family() != family)
    throw std::runtime_error("font not found: " + family.toStdString() +
                             " (install fonts-noto-cjk)");
  return font;
}

// Same check as cjk_font, but sized in pixels, so the seal's lettering keeps a fixed size inside
// the 560-pixel image whatever the device resolution; bold has no default here.
QFont cjk_pixel_font(const QString& family, int pixel_size, bool bold) {
  QFont font(family);
  font.setPixelSize(pixel_size);
  font.setBold(bold);
  if (QFontInfo(font).family() != family)
    throw std::runtime_error("font not found: " + family.toStdString() +
                             " (install fonts-noto-cjk)");
  return font;
}

// ---------------------------------------------------------------- contract

constexpr int DPI = 300;
// Page geometry in millimetres; the writer runs at DPI, so every painter coordinate passes through
// mm().
constexpr double PAGE_WIDTH_MM = 210.0;
constexpr double MARGIN_MM = 22.0;
constexpr double BODY_TOP_MM = 48.0;
// Appears only in the footer text, so it must match the pages write_contract emits: four.
constexpr int PAGE_COUNT = 4;

// 25.4 mm is one inch, so at 300 DPI mm(22) = 22 / 25.4 * 300 ≈ 259.8 device pixels.
double mm(double value_mm) { return value_mm / 25.4 * DPI; }

// Lays text out from the top of a page's body downward, in device pixels.
class PageWriter {
 public:
  // Keeps a reference to the painter, which must outlive the writer; y_ is the cursor in device
  // pixels, starting at the body top, 48 mm ≈ 566.9 px.
  explicit PageWriter(QPainter& painter) : painter_(painter), y_(mm(BODY_TOP_MM)) {}

  // Needed after every writer.newPage(), since nothing else rewinds the cursor; without it the
  // next page's text would start where the previous page ended.
  void start_page() { y_ = mm(BODY_TOP_MM); }

  void space(double gap_mm) { y_ += mm(gap_mm); }

  // One wrapped paragraph across the text width.
  void paragraph(const QString& text, const QFont& font, int flags = Qt::AlignLeft,
                 double after_mm = 2.2) {
    painter_.setFont(font);
    QRectF bounds;
    // The 200 mm tall box only bounds how far the wrapped text may run; bounds receives the
    // rectangle the text really took.
    painter_.drawText(QRectF(left(), y_, width(), mm(200)), flags | Qt::AlignTop | Qt::TextWordWrap,
                      text, &bounds);
    // Example: text whose last line ends at 900 px, with the default 2.2 mm gap, leaves y_ at 900
    // + 26 ≈ 926 px.
    y_ = bounds.bottom() + mm(after_mm);
  }

  // A clause: its heading in bold, then its numbered items.
  void clause(const QString& heading, const QStringList& items) {
    paragraph(heading, cjk_font(SERIF_FAMILY, 11.5, true), Qt::AlignLeft, 1.4);
    // Two full-width spaces indent each item's first line by two characters.
    for (const QString& item : items) paragraph(QStringLiteral("　　") + item, body_font());
    space(1.5);
  }

  // A ruled table; column widths in millimetres, first row is the heading.
  void table(const std::vector<double>& widths_mm, const std::vector<QStringList>& rows) {
    // Rows have a fixed height and cell text is drawn on one line without wrapping, so each entry
    // has to fit its column width.
    const double row_height = mm(8.5);
    painter_.setPen(QPen(Qt::black, mm(0.25)));
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // Only the first row, the heading, is bold.
      painter_.setFont(r == 0 ? cjk_font(SERIF_FAMILY, 10, true) : cjk_font(SERIF_FAMILY, 10));
      double x = left();
      for (std::size_t c = 0; c < widths_mm.size(); ++c) {
        QRectF cell(x, y_, mm(widths_mm[c]), row_height);
        painter_.drawRect(cell);
        // Rows with fewer entries than columns leave the trailing cells ruled but empty; the cast
        // is there because QStringList::size is signed.
        if (c < static_cast<std::size_t>(rows[r].size()))
          painter_.drawText(cell.adjusted(mm(1.5), 0, -mm(1.5), 0), Qt::AlignCenter, rows[r][c]);
        x += mm(widths_mm[c]);
      }
      y_ += row_height;
    }
    // Leaves a 3 mm gap below the table's last rule.
    y_ += mm(3);
  }

  // Two blocks side by side (the parties' signing blocks).
  void two_columns(const QStringList& left_lines, const QStringList& right_lines) {
    painter_.setFont(body_font());
    const double column = width() / 2;
    const double line = mm(10);
    // The right block is indexed with the left block's i, so it needs at least as many lines as
    // the left; the call below passes three and three.
    for (int i = 0; i < left_lines.size(); ++i) {
      // The point form of drawText puts the baseline at y, unlike the rectangle calls above that
      // align text to the top.
      painter_.drawText(QPointF(left(), y_ + i * line), left_lines[i]);
      painter_.drawText(QPointF(left() + column + mm(6), y_ + i * line), right_lines[i]);
    }
    // Each line takes 10 mm, so three lines move the cursor 30 mm ≈ 354 px.
    y_ += left_lines.size() * line;
  }

  static QFont body_font() { return cjk_font(SERIF_FAMILY, 10.5); }

 private:
  double left() const { return mm(MARGIN_MM); }
  // Text width is 210 − 2 × 22 = 166 mm ≈ 1960.6 px.
  double width() const { return mm(PAGE_WIDTH_MM - 2 * MARGIN_MM); }

  QPainter& painter_;
  double y_;
};

// Header rule at the top and page number at the very bottom; both lie outside
// the body area that blank-page detection looks at.
void draw_page_frame(QPainter& painter, int page_number, bool with_header) {
  const QFont small = cjk_font(SANS_FAMILY, 8.5);
  painter.setFont(small);
  painter.setPen(QColor(80, 80, 80));
  if (with_header) {
    const double y = mm(20);
    // Header title and contract number share one 5 mm band ending 1 mm above the rule at 20 mm,
    // told apart only by left and right alignment.
    painter.drawText(QRectF(mm(MARGIN_MM), y - mm(6), mm(PAGE_WIDTH_MM - 2 * MARGIN_MM), mm(5)),
                     Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("采购合同"));
    painter.drawText(QRectF(mm(MARGIN_MM), y - mm(6), mm(PAGE_WIDTH_MM - 2 * MARGIN_MM), mm(5)),
                     Qt::AlignRight | Qt::AlignBottom, QStringLiteral("合同编号：SL-CG-2024-0318"));
    painter.setPen(QPen(QColor(120, 120, 120), mm(0.2)));
    painter.drawLine(QPointF(mm(MARGIN_MM), y), QPointF(mm(PAGE_WIDTH_MM - MARGIN_MM), y));
  }
  // The pen is set again because the header rule replaced it with a thin line pen.
  painter.setPen(QColor(80, 80, 80));
  // The footer spans the whole page width 280 mm down and is centred; A4 is 297 mm tall.
  painter.drawText(QRectF(0, mm(280), mm(PAGE_WIDTH_MM), mm(6)), Qt::AlignHCenter | Qt::AlignTop,
                   QStringLiteral("第 %1 页 共 %2 页").arg(page_number).arg(PAGE_COUNT));
  // Back to black so body text drawn after the frame is not grey.
  painter.setPen(Qt::black);
}

void write_contract(const QString& path) {
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A4));
  // Zero margins make painter coordinates start at the paper's edge, which the millimetre layout
  // assumes.
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  // Setting the resolution to DPI makes one painter unit one device pixel, matching mm().
  writer.setResolution(DPI);
  writer.setTitle(QStringLiteral("采购合同（示例）"));
  writer.setCreator(QStringLiteral("Orvane sample generator"));

  QPainter painter;
  // The painter must begin on the writer before any page is drawn; a failure here means nothing
  // can be written.
  if (!painter.begin(&writer)) throw std::runtime_error("cannot write " + path.toStdString());
  PageWriter page(painter);
  // Fetched once; body_font checks the font on every call.
  const QFont body = PageWriter::body_font();

  // Page 1: title, parties, goods.
  draw_page_frame(painter, 1, true);
  // Title in 22 pt bold, centred, with 6 mm before the parties' blocks.
  page.paragraph(QStringLiteral("采 购 合 同"), cjk_font(SERIF_FAMILY, 22, true), Qt::AlignHCenter,
                 6);
  page.paragraph(QStringLiteral("甲方（采购方）：示例科技有限公司\n"
                                "地址：上海市浦东新区张江路 88 号 6 楼\n"
                                "联系人：王晓明　　电话：021-5080 1234"),
                 body, Qt::AlignLeft, 4);
  page.paragraph(QStringLiteral("乙方（供应方）：华东办公设备有限公司\n"
                                "地址：江苏省苏州市工业园区星湖街 218 号\n"
                                "联系人：李建国　　电话：0512-6288 5678"),
                 body, Qt::AlignLeft, 4);
  page.paragraph(QStringLiteral("　　根据《中华人民共和国民法典》及有关法律法规，甲乙双方本着平等自愿、"
                                "诚实信用的原则，经友好协商，就甲方向乙方采购办公设备一事达成如下条款，"
                                "以资共同遵守。"),
                 body, Qt::AlignLeft, 4);
  page.clause(QStringLiteral("第一条　采购标的"),
              {QStringLiteral("甲方向乙方采购下列货物，价格已含增值税、包装、运输及安装费用：")});
  // Column widths 12 + 36 + 48 + 20 + 24 + 26 add up to 166 mm, exactly the text width.
  page.table({12, 36, 48, 20, 24, 26},
             {{QStringLiteral("序号"), QStringLiteral("货物名称"), QStringLiteral("规格型号"),
               QStringLiteral("数量"), QStringLiteral("单价（元）"), QStringLiteral("金额（元）")},
              {QStringLiteral("1"), QStringLiteral("激光打印机"), QStringLiteral("A4 黑白 双面"),
               QStringLiteral("5 台"), QStringLiteral("1,860.00"), QStringLiteral("9,300.00")},
              {QStringLiteral("2"), QStringLiteral("碎纸机"), QStringLiteral("五级保密 20 升"),
               QStringLiteral("4 台"), QStringLiteral("680.00"), QStringLiteral("2,720.00")},
              {QStringLiteral("3"), QStringLiteral("文件柜"), QStringLiteral("钢制四门 1800 mm"),
               QStringLiteral("10 个"), QStringLiteral("1,150.00"), QStringLiteral("11,500.00")},
              {QStringLiteral(""), QStringLiteral("合计"), QStringLiteral(""), QStringLiteral(""),
               QStringLiteral(""), QStringLiteral("23,520.00")}});
  page.paragraph(QStringLiteral("　　合同总金额：人民币贰万叁仟伍佰贰拾元整（¥23,520.00）。"), body);
  page.space(2);
  page.clause(QStringLiteral("第二条　交货时间与地点"),
              {QStringLiteral("1. 乙方应于本合同签订之日起十五个工作日内，将全部货物送至甲方指定地点"
                              "（上海市浦东新区张江路 88 号 6 楼），并负责安装调试。"),
               QStringLiteral("2. 货物运输途中的风险由乙方承担，自甲方验收合格之日起转移至甲方。")});

  // Page 2: quality, acceptance, payment, service.
  writer.newPage();
  // Cursor back to the body top for the new page.
  page.start_page();
  draw_page_frame(painter, 2, true);
  page.clause(QStringLiteral("第三条　质量标准"),
              {QStringLiteral("1. 乙方保证所供货物为全新、未经使用的合格产品，符合国家标准及生产厂家的"
                              "出厂标准，并随货提供产品合格证、说明书及保修卡。"),
               QStringLiteral("2. 货物的品牌、型号与本合同约定不符的，甲方有权拒收。")});
  page.clause(QStringLiteral("第四条　验收"),
              {QStringLiteral("1. 甲方应在货物送达并安装完毕后五个工作日内组织验收，验收合格后由双方"
                              "代表在验收单上签字确认。"),
               QStringLiteral("2. 验收不合格的，乙方应在接到甲方通知后七日内免费更换或补足，"
                              "由此产生的费用由乙方承担。")});
  page.clause(QStringLiteral("第五条　付款方式"),
              {QStringLiteral("1. 本合同签订后七个工作日内，甲方向乙方支付合同总金额的 30% 作为预付款。"),
               QStringLiteral("2. 货物验收合格且乙方开具全额增值税专用发票后十五个工作日内，甲方支付"
                              "剩余 70% 的货款。"),
               QStringLiteral("3. 乙方收款账户：开户行 中国工商银行苏州工业园区支行，"
                              "账号 1102 0000 0000 1234 567。")});
  page.clause(QStringLiteral("第六条　售后服务"),
              {QStringLiteral("1. 货物自验收合格之日起保修一年。保修期内非人为损坏的，乙方免费维修或"
                              "更换。"),
               QStringLiteral("2. 乙方接到报修后应于二十四小时内响应，四十八小时内到场处理。")});

  // Page 3: liability, disputes, signatures.
  writer.newPage();
  // Cursor back to the body top for the new page.
  page.start_page();
  draw_page_frame(painter, 3, true);
  page.clause(QStringLiteral("第七条　违约责任"),
              {QStringLiteral("1. 乙方逾期交货的，每逾期一日，应按合同总金额的 0.5% 向甲方支付违约金；"
                              "逾期超过十五日的，甲方有权解除合同。"),
               QStringLiteral("2. 甲方逾期付款的，每逾期一日，应按未付金额的 0.5% 向乙方支付违约金。")});
  page.clause(QStringLiteral("第八条　争议解决"),
              {QStringLiteral("因本合同引起的或与本合同有关的争议，双方应协商解决；协商不成的，任何一方"
                              "均可向甲方所在地有管辖权的人民法院提起诉讼。")});
  page.clause(QStringLiteral("第九条　其他"),
              {QStringLiteral("1. 本合同一式两份，甲乙双方各执一份，具有同等法律效力。"),
               QStringLiteral("2. 本合同自双方签字并盖章之日起生效。未尽事宜，双方可另行签订补充协议。")});
  // A 10 mm gap separates the closing line from the signing blocks.
  page.paragraph(QStringLiteral("（以下无正文）"), body, Qt::AlignLeft, 10);
  page.two_columns({QStringLiteral("甲方（盖章）：示例科技有限公司"),
                    QStringLiteral("法定代表人或授权代表："), QStringLiteral("日期：　　年　　月　　日")},
                   {QStringLiteral("乙方（盖章）：华东办公设备有限公司"),
                    QStringLiteral("法定代表人或授权代表："), QStringLiteral("日期：　　年　　月　　日")});

  // Page 4: left empty by the layout, as exported documents often are; only
  // the page number is printed.
  writer.newPage();
  // No start_page and no header: this page gets only its page number, so its body stays empty.
  draw_page_frame(painter, 4, false);

  // end() finishes the PDF file; only then is the output complete.
  if (!painter.end()) throw std::runtime_error("cannot finish " + path.toStdString());
}

// -------------------------------------------------------------------- seal

const QColor SEAL_RED(214, 24, 32);

QPolygonF star(QPointF centre, double outer_radius) {
  // Inner vertices at 0.382 of the outer radius; for star(centre, 78) that is ≈ 29.8 px.
  const double inner_radius = outer_radius * 0.382;
  QPolygonF points;
  for (int i = 0; i < 10; ++i) {
    const double radius = i % 2 == 0 ? outer_radius : inner_radius;
    // Ten vertices 36° apart, alternating outer and inner, starting at −90°, which points straight
    // up in Qt's y-down coordinates.
    const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
    points << QPointF(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
  }
  return points;
}

void write_seal(const QString& path) {
  constexpr int SIZE = 560;
  const QPointF centre(SIZE / 2.0, SIZE / 2.0);
  QImage image(SIZE, SIZE, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);

  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  const double ring_width = 16;
  // The 16 px pen is centred on the path: radius 280 − 8 − 4 = 268, so the ring's outer edge lies
  // 4 px inside the image.
  const double ring_radius = SIZE / 2.0 - ring_width / 2 - 4;
  painter.setPen(QPen(SEAL_RED, ring_width));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(centre, ring_radius, ring_radius);

  painter.setPen(Qt::NoPen);
  painter.setBrush(SEAL_RED);
  painter.drawPolygon(star(centre, 78));

  // The company name runs clockwise along the upper arc, each character
  // upright with its foot towards the centre.
  const QString name = QStringLiteral("示例科技有限公司");
  const double span_degrees = 230;
  // Characters hang 246 px out from the centre (268 − 8 − 14), just inside the ring's inner edge.
  const double text_top = ring_radius - ring_width / 2 - 14;
  painter.setFont(cjk_pixel_font(SERIF_FAMILY, 74, true));
  painter.setPen(SEAL_RED);
  for (int i = 0; i < name.size(); ++i) {
    // With 8 characters over 230°, each takes 28.75°; the first sits at −100.625°, the last at
    // +100.625°, and 0° is straight up.
    const double angle = -span_degrees / 2 + span_degrees * (i + 0.5) / name.size();
    // save and restore keep each character's translate and rotate from piling onto the next one's.
    painter.save();
    painter.translate(centre);
    painter.rotate(angle);
    // After rotating, the box runs from −246 to −156 on the y axis, so each glyph's top faces
    // outward and its foot faces the centre.
    painter.drawText(QRectF(-50, -text_top, 100, 90), Qt::AlignHCenter | Qt::AlignTop, name.mid(i, 1));
    painter.restore();
  }

  painter.setFont(cjk_pixel_font(SERIF_FAMILY, 46, true));
  // The subtitle sits below the star, from y = 372 to 432.
  painter.drawText(QRectF(0, centre.y() + 92, SIZE, 60), Qt::AlignHCenter | Qt::AlignTop,
                   QStringLiteral("合同专用章"));
  painter.end();

  // For PNG, quality 0 asks Qt for the strongest compression.
  if (!image.save(path, "PNG", 0)) throw std::runtime_error("cannot write " + path.toStdString());
}

// --------------------------------------------------------------- signature

// Catmull-Rom spline through the points, sampled into a dense polyline.
std::vector<QPointF> smooth(const std::vector<QPointF>& points, int steps = 16) {
  std::vector<QPointF> out;
  // Each segment runs from p1 to p2; at the ends the first or last point doubles as the missing
  // neighbour.
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const QPointF p0 = points[i == 0 ? 0 : i - 1];
    const QPointF p1 = points[i];
    const QPointF p2 = points[i + 1];
    const QPointF p3 = points[i + 2 < points.size() ? i + 2 : i + 1];
    for (int s = 0; s < steps; ++s) {
      // t runs 0 to 15/16, never 1, so segment joints are not emitted twice; 13 input points give
      // 12 × 16 + 1 = 193 output points.
      const double t = static_cast<double>(s) / steps;
      const double t2 = t * t;
      const double t3 = t2 * t;
      // At t = 0 this gives p1 and at t = 1 it would give p2, so the curve passes through every
      // input point.
      out.push_back(0.5 * ((2 * p1) + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2 +
                           (-p0 + 3 * p1 - 3 * p2 + p3) * t3));
    }
  }
  // The last input point closes the line; with an empty input back() has no element to return, so
  // callers pass at least one point.
  out.push_back(points.back());
  return out;
}

// One pen stroke whose width swells in the middle and thins where the pen
// moves fast, as ink from a fountain pen does.
void draw_stroke(QPainter& painter, const std::vector<QPointF>& points, double max_width,
                 const QColor& ink) {
  const std::vector<QPointF> line = smooth(points);
  const std::size_t n = line.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // t runs from 0 at the stroke's start to 1 at its end.
    const double t = static_cast<double>(i) / static_cast<double>(n - 1);
    const QPointF delta = line[i + 1] - line[i];
    const double speed = std::hypot(delta.x(), delta.y());
    // The taper is sin(0.08π) ≈ 0.25 at both ends and 1 at the middle, so the stroke never starts
    // from zero width.
    const double taper = std::sin(std::numbers::pi * (0.08 + 0.84 * t));
    // Segment length stands for pen speed: up to 3.5 px keeps full width, 11.2 px or more drops to
    // 0.45; e.g. 7.5 wide, mid-stroke, 7 px segment gives 7.5 × 1 × 0.75 ≈ 5.6.
    const double width = max_width * taper * std::clamp(1.25 - speed / 14.0, 0.45, 1.0);
    // Each segment gets its own pen; round caps and joins hide the steps between widths, and
    // widths never fall below 1.2 px.
    painter.setPen(QPen(ink, std::max(width, 1.2), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(line[i], line[i + 1]);
  }
}

void write_signature(const QString& path) {
  QImage image(520, 200, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor ink(22, 34, 96);

  // Four strokes in a 520 × 200 image, their maximum widths falling from 7.5 to 5.5, with a short
  // three-point stroke last.
  draw_stroke(painter,
              {{38, 118}, {62, 58}, {92, 34}, {98, 70}, {78, 128}, {66, 150}, {98, 116},
               {132, 72}, {146, 96}, {128, 138}, {160, 120}, {196, 74}, {204, 64}},
              7.5, ink);
  draw_stroke(painter,
              {{186, 104}, {214, 132}, {236, 78}, {252, 128}, {276, 66}, {292, 124}, {318, 92},
               {344, 104}, {362, 82}, {384, 112}, {410, 96}},
              6.5, ink);
  draw_stroke(painter, {{56, 172}, {170, 166}, {300, 154}, {420, 138}, {482, 118}}, 5.5, ink);
  draw_stroke(painter, {{428, 62}, {436, 66}, {441, 72}}, 6, ink);
  painter.end();

  if (!image.save(path, "PNG", 0)) throw std::runtime_error("cannot write " + path.toStdString());
}

}  // namespace

int main(int argc, char** argv) {
  // The application object has to exist before fonts are looked up or any painter draws text.
  QGuiApplication app(argc, argv);
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  try {
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) throw std::runtime_error("cannot create " + folder.toStdString());
    const QDir dir(folder);
    // Files are written in order; the first exception skips the rest, and files already written
    // are left in place.
    write_contract(dir.filePath(QStringLiteral("contract.pdf")));
    write_seal(dir.filePath(QStringLiteral("seal.png")));
    write_signature(dir.filePath(QStringLiteral("signature.png")));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_samples: %s\n", error.what());
    return 1;
  }
  return 0;
}
