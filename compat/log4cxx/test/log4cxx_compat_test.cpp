// Self-check of the log4cxx-compatible logger together with the logging
// facade on the Windows build: levels, forced logging with locations, the
// message buffers, appender failures reported through LogLog, and the
// facade's records. Exit code 0 when every check holds.
#include <util/logtool.h>

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/helpers/loglog.h>
#include <log4cxx/logger.h>
#include <log4cxx/propertyconfiguratorex.h>

#include <wine_faults.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int failures = 0;

#define CHECK(cond)                                                                                \
  do {                                                                                             \
    if (!(cond)) {                                                                                 \
      std::printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                         \
      ++failures;                                                                                  \
    }                                                                                              \
  } while (0)

struct Record {
  int level;
  std::wstring text;
  std::string file;
  std::string function;
  int line;
};

class CaptureAppender : public log4cxx::AppenderSkeleton {
public:
  std::vector<Record> records;
  bool failing = false;

  void close() override {}
  bool requiresLayout() const override { return false; }

protected:
  void append(const log4cxx::spi::LoggingEventPtr &event, log4cxx::helpers::Pool &) override {
    if (failing) throw log4cxx::helpers::Exception("failing on purpose");
    const auto &location = event->getLocationInformation();
    records.push_back({event->getLevel()->toInt(), event->getMessage(), location.getFileName(),
                       location.getFunctionSignature(), location.getLineNumber()});
  }
};

std::shared_ptr<CaptureAppender> install(const log4cxx::LevelPtr &level) {
  auto appender = std::make_shared<CaptureAppender>();
  log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("hal.compat.test");
  logger->removeAllAppenders();
  logger->setAdditivity(false);
  logger->addAppender(appender);
  logger->setLevel(level);
  log4cxx::PropertyConfiguratorEx::setLogger(logger);
  return appender;
}

bool ends_with(const std::string &s, const char *tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

void logger_basics() {
  using log4cxx::Level;
  log4cxx::LoggerPtr a = log4cxx::Logger::getLogger("a.b");
  CHECK(a == log4cxx::Logger::getLogger(L"a.b"));
  CHECK(a->getName() == L"a.b");
  // Without a level of its own a logger takes the root's (debug).
  CHECK(!a->getLevel());
  CHECK(a->isDebugEnabled());
  a->setLevel(Level::getWarn());
  CHECK(!a->isInfoEnabled());
  CHECK(a->isWarnEnabled());
  CHECK(a->isErrorEnabled());
  CHECK(Level::getError()->isGreaterOrEqual(Level::getWarn()));
  CHECK(!Level::getDebug()->isGreaterOrEqual(Level::getInfo()));
  CHECK(Level::toLevelLS(L"info", Level::getOff()) == Level::getInfo());

  log4cxx::spi::LocationInfo location("C:\\src\\hal\\cpu.cpp", "cpu.cpp",
                                      "int __cdecl ns::CCpu::GetCPUType(void)", 12);
  CHECK(location.getClassName() == "ns::CCpu");
  CHECK(location.getMethodName() == "GetCPUType");
  CHECK(std::strcmp(log4cxx::spi::LocationInfo::calcShortFileName("C:\\a/b\\c.cpp"), "c.cpp") == 0);
}

void message_buffers() {
  log4cxx::helpers::MessageBuffer narrow;
  std::ostream &os = narrow;
  os << "n=" << 5 << ", u=" << 4294967295u;
  CHECK(narrow.str(os) == "n=5, u=4294967295");

  log4cxx::helpers::MessageBuffer wide;
  std::wostream &wos = wide << std::wstring(L"w=");
  wos << 7 << " narrow";
  CHECK(wide.str(wos) == L"w=7 narrow");
}

void facade_records() {
  if (std::string why = wine_faults::VaListMisread(); !why.empty()) {
    std::printf("skipped: log4cxx_compat_test, the facade's formatted records: %s\n", why.c_str());
    return;
  }
  auto cap = install(log4cxx::Level::getDebug());
  log_info("[DpInit] %d", 1);
  log_error("%s", std::string(600, 'x').c_str());
  log_error(L"[Wide] %s %d", L"text", -2);
  LOGTOOL_STREAM(warn, "int __cdecl GetCPUType(void)", "GetCPUType", "type=" << 3u);
  const int line = __LINE__ - 1;
  LOGTOOL_WSTREAM(error, "int __cdecl BtQueryInformation(int)", "BtQueryInformation",
                  L"name=" << L"Bat" << ", v=" << 4);

  CHECK(cap->records.size() == 5);
  if (cap->records.size() != 5) return;
  const auto &r = cap->records;
  CHECK(r[0].level == log4cxx::Level::INFO_INT);
  CHECK(r[0].text == L"[DpInit] 1(log_info)");
  CHECK(r[0].function == "void __cdecl log_info(const char *,...)");
  CHECK(ends_with(r[0].file, "logtool.cpp"));
  CHECK(r[1].text == std::wstring(511, L'x') + L"(log_error)");
  CHECK(r[1].function == "void __cdecl log_error(const char *,...)");
  CHECK(r[2].text == L"[Wide] text -2(log_error)");
  CHECK(r[2].function == "void __cdecl log_error(const wchar_t *,...)");
  CHECK(r[3].level == log4cxx::Level::WARN_INT);
  CHECK(r[3].text == L"type=3(GetCPUType)");
  CHECK(r[3].function == "int __cdecl GetCPUType(void)");
  CHECK(ends_with(r[3].file, "log4cxx_compat_test.cpp"));
  CHECK(r[3].line == line);
  CHECK(r[4].text == L"name=Bat, v=4(BtQueryInformation)");
}

void gating_and_failures() {
  auto cap = install(log4cxx::Level::getError());
  int evaluated = 0;
  log_info("dropped");
  LOGTOOL_STREAM(info, "void f(void)", "f", "x" << ++evaluated);
  log_error("kept");
  CHECK(evaluated == 0);
  CHECK(cap->records.size() == 1);

  log4cxx::PropertyConfiguratorEx::setLogger(log4cxx::LoggerPtr());
  log_error("no logger");
  LOGTOOL_STREAM(error, "void f(void)", "f", "x" << ++evaluated);
  CHECK(evaluated == 0);
  CHECK(cap->records.size() == 1);

  cap = install(log4cxx::Level::getDebug());
  cap->failing = true;
  std::vector<std::wstring> lines;
  log4cxx::helpers::LogLog::setSink([&](const log4cxx::LogString &l) { lines.push_back(l); });
  log_error("one");
  LOGTOOL_WSTREAM(error, "void f(void)", "f", L"two");
  log4cxx::helpers::LogLog::setSink(nullptr);
  int reports = 0;
  for (const auto &l : lines)
    if (l.find(L"An log4cxx exception occurred.") != std::wstring::npos) ++reports;
  CHECK(reports == 2);
  log4cxx::PropertyConfiguratorEx::setLogger(log4cxx::LoggerPtr());
}

} // namespace

int main() {
  logger_basics();
  message_buffers();
  facade_records();
  gating_and_failures();
  std::printf("%s: %d failed check(s)\n", failures ? "FAILED" : "PASSED", failures);
  return failures ? 1 : 0;
}
