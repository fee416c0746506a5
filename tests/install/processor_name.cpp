// A C++ host built with find_package(halcore): configures the library's
// logger (halcore::logconfig, log4cxx) and prints the processor name that the
// library reports.
#include <hal/hal.h>

#include <log4cxx/consoleappender.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/propertyconfiguratorex.h>

#include <iostream>
#include <string>

int main() {
  log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("hal");
  logger->addAppender(std::make_shared<log4cxx::ConsoleAppender>(
      std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%-5p %m%n")),
      LOG4CXX_STR("System.err")));
  logger->setLevel(log4cxx::Level::getWarn());
  log4cxx::PropertyConfiguratorEx::setLogger(logger);

  char name[256];
  ULONG returned = 0;
  int ok = HalQueryInformation(HAL_DEVICE_CPU, nullptr, CPU_NAME, name, sizeof(name), &returned);
  log4cxx::PropertyConfiguratorEx::setLogger(nullptr);
  if (!ok || returned >= sizeof(name)) {
    std::cerr << "processor_name: the library gave no processor name\n";
    return 1;
  }
  std::cout << std::string(name, returned) << "\n";
  return 0;
}
