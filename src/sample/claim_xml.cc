/*
 * Builds the month's claim text in two buffers. Each case's <ddata> goes into `body` as its points
 * and copayments are worked out, and those sums are added into per-group and copayment totals.
 * Only after every case is seen is the <tdata> of totals written, and the body is then appended
 * after it. d2 serials follow the order of `cases` within each case type.
 */
#include "sample/claim_xml.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "sample/sample_text.h"

namespace hisconv::sample {

namespace {

// Puts each element or line on its own line ending in CR LF. Values are appended verbatim with no
// escaping of markup characters, so callers must pass text that is already fit for the document.
class XmlText {
 public:
  void Line(const std::string& text) {
    out_ += text;
    out_ += "\r\n";
  }
  void Element(const char* tag, const std::string& value) {
    out_ += '<';
    out_ += tag;
    out_ += '>';
    out_ += value;
    out_ += "</";
    out_ += tag;
    out_ += ">\r\n";
  }
  void Element(const char* tag, long long value) { Element(tag, std::to_string(value)); }
  std::string& str() { return out_; }

 private:
  std::string out_;
};

// A number of cases and the sum of their points, for one pair of count and points tags.
struct Totals {
  long long count = 0, points = 0;
};

}  // namespace

long long ClaimOrder::Points() const {
  // Rounds half up by flooring x + 0.5. For example, quantity 3, price 2.5 and percent 100 give
  // 7.5, and floor(8.0) is 8.
  return static_cast<long long>(std::floor(quantity * price * percent / 100 + 0.5));
}

std::string BuildClaimXml(const std::string& clinic_code, int month, const std::string& report_date,
                          const std::vector<ClaimCase>& cases) {
  XmlText body;
  // Keyed by d1, so each case type numbers its cases from 1 on its own.
  std::map<std::string, long long> serial;
  std::map<std::string, Totals> groups;  // t7/t8 …: by the group's count tag
  Totals copay;
  for (const ClaimCase& c : cases) {
    // Indexed by the kind digit, with index 0 unused because kind '0' orders become `fee`. When a
    // case has several kind '0' orders, the last one is the fee.
    long long sub[4] = {0, 0, 0, 0};
    const ClaimOrder* fee = nullptr;
    for (const ClaimOrder& o : c.orders) {
      if (o.kind == '0') {
        fee = &o;
      } else {
        sub[o.kind - '0'] += o.Points();
      }
    }
    long long d36 = fee != nullptr ? fee->Points() : 0;
    long long d39 = sub[1] + sub[2] + sub[3] + d36;
    long long d57 = c.copayment_exempt ? 0 : (c.emergency ? 150 : 50);
    long long d58 = 0;
    if (!c.copayment_exempt && !c.drug_copayment_exempt && sub[1] > 100) {
      // Example: 250 drug points give (250 - 1) / 100 * 20 = 40. 101 points give 20, and exactly
      // 100 gives 0. The cap of 200 is reached from 1001 points.
      d58 = std::min<long long>(200, (sub[1] - 1) / 100 * 20);
    }
    // Keeps the copayment within the claimed points. With d39 = 120, d57 = 50 and d58 = 100, d58
    // becomes 70. With d39 = 30, d58 becomes 0 and d57 becomes 30.
    if (d57 + d58 > d39) {
      d58 = d39 > d57 ? d39 - d57 : 0;
      d57 = std::min(d57, d39);
    }
    long long d40 = d57 + d58, d41 = d39 - d40;

    body.Line("<ddata>");
    body.Line("<dhead>");
    body.Element("d1", c.d1);
    body.Element("d2", ++serial[c.d1]);
    body.Line("</dhead>");
    body.Line("<dbody>");
    for (const auto& [tag, value] : c.fields) {
      // Compares as strings. Two-character tags and "d10" to "d31" pass, while any three-character
      // tag above "d31" (d44 … d49) is held back for the second loop below.
      if (tag > "d31" && tag.size() == 3) continue;  // d44 … d49 go after the points
      body.Element(tag.c_str(), value);
    }
    body.Element("d32", sub[1]);
    body.Element("d33", sub[2]);
    body.Element("d34", sub[3]);
    // d35 and d36 appear only when the case has a consultation fee order.
    if (fee != nullptr) {
      body.Element("d35", fee->code);
      body.Element("d36", d36);
    }
    body.Element("d39", d39);
    body.Element("d40", d40);
    body.Element("d41", d41);
    for (const auto& [tag, value] : c.fields) {
      if (tag > "d31" && tag.size() == 3) body.Element(tag.c_str(), value);
    }
    body.Element("d57", d57);
    body.Element("d58", d58);
    int seq = 0;
    for (const ClaimOrder& o : c.orders) {
      body.Line("<pdata>");
      body.Element("p1", o.days);
      if (o.kind == '1') body.Element("p2", "1");
      body.Element("p3", std::string(1, o.kind));
      body.Element("p4", o.code);
      body.Element("p5", "1.00");
      if (!o.usage.empty()) body.Element("p7", o.usage);
      body.Element("p8", FixedText(o.percent, 2));
      if (!o.route.empty()) body.Element("p9", o.route);
      body.Element("p10", FixedText(o.quantity, 1));
      body.Element("p11", FixedText(o.price, 2));
      body.Element("p12", o.Points());
      body.Element("p13", ++seq);
      body.Element("p14", o.start);
      body.Element("p15", o.start);
      if (!o.staff.empty()) body.Element("p16", o.staff);
      if (!o.series.empty()) body.Element("p17", o.series);
      if (!o.department.empty()) body.Element("p20", o.department);
      body.Line("</pdata>");
    }
    body.Line("</dbody>");
    body.Line("</ddata>");

    // Any case type not named here is counted under t9.
    std::string group = c.d1 == "01"                                   ? "t7"
                        : c.d1 == "A3" || c.d1 == "D2" || c.d1 == "DF" ? "t31"
                        : c.d1 == "05"                                 ? "t11"
                        : c.d1 == "06" || c.d1 == "C4"                 ? "t15"
                                                                       : "t9";
    groups[group].count++;
    groups[group].points += d41;
    // Only cases that pay something count toward t39 and t40.
    if (d40 > 0) {
      copay.count++;
      copay.points += d40;
    }
  }

  XmlText xml;
  xml.Line("<?xml version=\"1.0\" encoding=\"Big5\"?>");
  xml.Line("<outpatient>");
  xml.Line("<tdata>");
  xml.Element("t1", "10");
  xml.Element("t2", clinic_code);
  char ym[16];
  // Example: month 11303 gives "11303", and 9912 gives "09912".
  std::snprintf(ym, sizeof ym, "%03d%02d", month / 100, month % 100);
  xml.Element("t3", ym);
  xml.Element("t4", "1");
  xml.Element("t5", "1");
  xml.Element("t6", report_date);
  Totals western, all;
  // Each group's count and points tags: t7/t8, t9/t10, t11/t12, t15/t16; t17/t18 their sum;
  // t31/t32 preventive care; t37/t38 everything.
  for (const char* t : {"t7", "t9", "t11", "t15"}) {
    // A group with no cases is left out entirely, both its count and its points tags.
    auto it = groups.find(t);
    if (it == groups.end()) continue;
    // The points tag is the count tag's number plus one, so "t11" gives "t12".
    int n = std::stoi(std::string(t + 1));
    xml.Element(t, it->second.count);
    xml.Element(("t" + std::to_string(n + 1)).c_str(), it->second.points);
    western.count += it->second.count;
    western.points += it->second.points;
  }
  // t17/t18 and t37 to t40 are always written, even as 0, while t31/t32 appear only when there
  // were preventive cases.
  xml.Element("t17", western.count);
  xml.Element("t18", western.points);
  all = western;
  if (auto it = groups.find("t31"); it != groups.end()) {
    xml.Element("t31", it->second.count);
    xml.Element("t32", it->second.points);
    all.count += it->second.count;
    all.points += it->second.points;
  }
  xml.Element("t37", all.count);
  xml.Element("t38", all.points);
  xml.Element("t39", copay.count);
  xml.Element("t40", copay.points);
  xml.Line("</tdata>");
  // The totals come first in the document even though they were computed last.
  std::string out = std::move(xml.str());
  out += body.str();
  out += "</outpatient>\r\n";
  return out;
}

}  // namespace hisconv::sample
