#ifndef HISCONV_SAMPLE_CLAIM_XML_H_
#define HISCONV_SAMPLE_CLAIM_XML_H_

// The NHI outpatient claim of one month (TOTFA.XML) as the clinic submits it: root <outpatient>,
// one <tdata> of totals, then one <ddata> per case with <dhead> (d1, d2) and <dbody> (d3 … and
// the <pdata> orders). Big5 with its declaration, one element per line, CRLF. Elements that do
// not apply are left out.

#include <string>
#include <utility>
#include <vector>

namespace hisconv::sample {

struct ClaimOrder {
  char kind = '1';           // p3: '0' consultation fee, '1' drug, '2' treatment, '3' material
  std::string code;          // p4
  int days = 0;              // p1
  std::string usage, route;  // p7, p9 (empty: left out)
  double percent = 100;      // p8
  double quantity = 1;       // p10
  double price = 0;          // p11
  std::string start, staff;  // p14 (= p15, yyymmddHHMM), p16 (empty: left out)
  std::string series;        // p17: mark of chronic prescription series (empty: left out)
  std::string department;    // p20 (empty: left out)
  // p12: quantity * price * percent / 100, rounded half up.
  long long Points() const;
};

struct ClaimCase {
  std::string d1;  // case type
  // d3 … d31 and d44 … d49 as written, in tag order (values cp950).
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<ClaimOrder> orders;
  bool copayment_exempt = false;
  bool emergency = false;
  bool drug_copayment_exempt = false;  // chronic prescriptions and refills
};

// The month's TOTFA.XML (cp950 bytes). `month` is ROC yyymm; `report_date` the 7-character ROC
// date of submission. d2 numbers cases from 1 within each case type; d32-d41 and d57/d58 and the
// totals t7-t40 are computed from the orders:
//   d32/d33/d34 = Σ p12 of p3 1/2/3; d36 = p12 of the p3 0 item (d35 its code);
//   d39 = d32 + d33 + d34 + d36; d57 = 50 (150 for emergencies), d58 = 20 per 100 drug points
//   beyond the first 100, at most 200, both 0 for exempt cases; d40 = d57 + d58 (at most d39);
//   d41 = d39 - d40.
std::string BuildClaimXml(const std::string& clinic_code, int month, const std::string& report_date,
                          const std::vector<ClaimCase>& cases);

}  // namespace hisconv::sample

#endif  // HISCONV_SAMPLE_CLAIM_XML_H_
