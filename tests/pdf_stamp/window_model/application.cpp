// One QGuiApplication for the whole test program: the window model's workers
// hand their results back through the owner's event loop, and its pictures
// are QImages. No widgets here.

#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>

#include <memory>

#include "pdf_stamp/common/vips_runtime.h"

namespace {

class ApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    pdf_stamp::ensure_vips_started();
    static int argc = 1;
    static char name[] = "window_model_tests";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QGuiApplication>(argc, argv);
  }
  void TearDown() override { application_.reset(); }

 private:
  std::unique_ptr<QGuiApplication> application_;
};

[[maybe_unused]] ::testing::Environment* const ENVIRONMENT =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace
