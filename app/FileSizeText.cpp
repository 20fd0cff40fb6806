#include "FileSizeText.h"

#include <QLocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ulvenar {
namespace {

// Adds one to a string of decimal digits, growing it on a carry out of the front.
void IncrementDigits(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
}

// "#.##" for a value that is not negative. The value is first cut to 18
// significant digits and only those are rounded to two decimals, as the
// pattern rule has it.
QString FormatTwoDecimals(long double value, const QString& decimalSeparator) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17Le", value);  // d.ddddddddddddddddde+XX: 18 significant digits
  std::string significant;
  const char* p = text;
  for (; *p != 'e' && *p != '\0'; ++p)
    if (*p >= '0' && *p <= '9') significant.push_back(*p);
  const int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
  const int integerDigits = exponent + 1;

  std::string integerPart;
  std::string fraction;
  if (integerDigits > 0) {
    for (int i = 0; i < integerDigits; ++i)
      integerPart.push_back(i < static_cast<int>(significant.size()) ? significant[static_cast<std::size_t>(i)] : '0');
    if (integerDigits < static_cast<int>(significant.size()))
      fraction = significant.substr(static_cast<std::size_t>(integerDigits));
  } else {
    fraction = std::string(static_cast<std::size_t>(-integerDigits), '0') + significant;
  }
  fraction.resize(3, '0');

  // The integer part and two decimals as one digit string, rounded on the third.
  std::string scaled = integerPart + fraction.substr(0, 2);
  const char thirdDecimal = fraction[2];
  if (thirdDecimal >= '5') IncrementDigits(scaled);

  integerPart = scaled.substr(0, scaled.size() - 2);
  fraction = scaled.substr(scaled.size() - 2);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  const auto firstNonZero = integerPart.find_first_not_of('0');
  integerPart = firstNonZero == std::string::npos ? std::string() : integerPart.substr(firstNonZero);

  QString result = QString::fromStdString(integerPart);
  if (!fraction.empty()) result += decimalSeparator + QString::fromStdString(fraction);
  return result;
}

}  // namespace

QString FormatFileSize(std::int64_t size) { return FormatFileSize(size, QLocale::system().decimalPoint()); }

QString FormatFileSize(std::int64_t size, const QString& decimalSeparator) {
  struct Unit {
    std::int64_t bytes;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{1073741824, "GB"}, {1048576, "MB"}, {1024, "KB"}};
  std::int64_t divisor = 1;
  const char* unit = "bytes";
  for (const Unit& candidate : kUnits) {
    if (size > candidate.bytes) {
      divisor = candidate.bytes;
      unit = candidate.name;
      break;
    }
  }
  // The divisors are powers of two, so the quotient is exact in a long double
  // (and in a double for any size below 8 PiB).
  const long double value = static_cast<long double>(size) / static_cast<long double>(divisor);
  const QString sign = value < 0 ? QStringLiteral("-") : QString();
  return sign + FormatTwoDecimals(value < 0 ? -value : value, decimalSeparator) + QLatin1Char(' ') +
         QLatin1String(unit);
}

}  // namespace ulvenar
