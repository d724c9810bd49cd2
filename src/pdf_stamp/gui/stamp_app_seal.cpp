// The seal options of the window: seam groups, double-sided seams, the ink
// effect, and the clean-up of seal pictures.

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include "pdf_stamp/common/system_error_text.h"
#include "pdf_stamp/common/temp_file.h"
#include "pdf_stamp/gui/form_binding.h"
#include "pdf_stamp/gui/stamp_app.h"
#include "pdf_stamp/input_conversion/input_conversion.h"
#include "pdf_stamp/input_conversion/seal_cleanup.h"
#include "pdf_stamp/stores/seal_settings.h"
#include "pdf_stamp/stores/store_files.h"

namespace pdf_stamp::gui {

namespace fs = std::filesystem;

void StampApp::_build_seal_fields(QWidget* params, QGridLayout* grid, int row) {
  SealOptionDefaults saved;
  try {
    // If the stored defaults cannot be read, `saved` keeps its default-constructed values and the
    // form starts from those.
    saved = load_seal_option_defaults(*position_settings);
  } catch (const PositionSettingsError&) {
    // The settings' own load has said what is wrong; the defaults stand.
  }
  seam_group_var.set(saved.seam_group_max_pages ? std::to_string(*saved.seam_group_max_pages) : "");
  double_sided_var.set(saved.seam_double_sided);
  multiply_ink_var.set(saved.multiply_ink);

  grid->addWidget(new QLabel("每组最多页数", params), row, 0);
  seam_group_entry = new QLineEdit(params);
  seam_group_entry->setObjectName("seam_group_entry");
  seam_group_entry->setPlaceholderText("留空：全部一枚");
  seam_group_entry->setToolTip("骑缝页较多时分组盖章，每组各盖一枚完整的骑缝章；留空则所有骑缝页共用一枚。");
  seam_group_entry->setMinimumWidth(seam_group_entry->fontMetrics().averageCharWidth() * 12);
  bind(seam_group_var, seam_group_entry);
  grid->addWidget(seam_group_entry, row, 1);
  double_sided_check = new QCheckBox("双面打印（骑缝章只盖奇数页）", params);
  double_sided_check->setObjectName("double_sided_check");
  bind(double_sided_var, double_sided_check);
  grid->addWidget(double_sided_check, row, 3, 1, 2);
  multiply_ink_check = new QCheckBox("印泥效果（文字透过印章）", params);
  multiply_ink_check->setObjectName("multiply_ink_check");
  bind(multiply_ink_var, multiply_ink_check);
  grid->addWidget(multiply_ink_check, row + 1, 3, 1, 2);

  // Each edit saves the seal options and then schedules a preview. While applying_ is set, nothing
  // happens.
  const auto changed = [this] {
    if (applying_) return;
    _save_seal_options();
    _schedule_preview();
  };
  seam_group_var.add_observer(changed);
  double_sided_var.add_observer(changed);
  multiply_ink_var.add_observer(changed);
  const auto enable = [this] {
    const bool seam = seam_enabled_var.get();
    seam_group_entry->setEnabled(seam);
    double_sided_check->setEnabled(seam);
  };
  seam_enabled_var.add_observer(enable);
  enable();
}

// The options are saved only when the group text parses and gives no value or at least 2 pages.
// For example, "1" returns without saving anything, so the stored settings keep their earlier
// values.
void StampApp::_save_seal_options() {
  SealOptionDefaults defaults;
  try {
    defaults.seam_group_max_pages = parse_seam_group_size(seam_group_var.get());
  } catch (const StampError&) {
    return;  // half typed; the job names the problem
  }
  if (defaults.seam_group_max_pages && *defaults.seam_group_max_pages < 2) return;
  defaults.seam_double_sided = double_sided_var.get();
  defaults.multiply_ink = multiply_ink_var.get();
  try {
    // Under the settings lock, so another window's threshold is kept.
    update_seal_option_defaults(*position_settings, [&](SealOptionDefaults& stored) {
      stored.seam_group_max_pages = defaults.seam_group_max_pages;
      stored.seam_double_sided = defaults.seam_double_sided;
      stored.multiply_ink = defaults.multiply_ink;
    });
  } catch (const PositionSettingsError& error) {
    // A failed write is only reported. The widgets keep what the user set.
    set_status(error.what());
  }
}

// image_in_use picks the picture to use, given the cleaned-image store's folder. Any store error
// falls back to the original path.
fs::path StampApp::_cleaned_seal(const fs::path& original) {
  try {
    return image_in_use(CleanedImageStore().folder, original);
  } catch (const CleanedImageError& error) {
    set_status(std::string("图片处理失败，仍使用原图：") + error.what());
    return original;
  }
}

// The dialog starts from the clean-up remembered for this picture. Without one, it starts from a
// default SealCleanup carrying the last saved white threshold. A failed lookup is reported and
// treated as nothing remembered. The dialog's answer, including nullopt, is returned unchanged.
std::optional<SealCleanup> StampApp::_ask_cleanup(const fs::path& picture) {
  SealCleanup proposed;
  std::optional<RememberedCleanup> remembered;
  try {
    remembered = CleanedImageStore().find(picture);
  } catch (const CleanedImageError& error) {
    set_status(error.what());
  }
  if (remembered) {
    proposed = remembered->cleanup;
  } else {
    try {
      proposed.white_threshold = load_seal_option_defaults(*position_settings).white_threshold;
    } catch (const PositionSettingsError&) {
      // The settings' own load has said what is wrong; the default stands.
    }
  }
  return dialogs_->choose_cleanup(root_, picture, proposed);
}

fs::path StampApp::_apply_cleanup(const fs::path& original, const SealCleanup& chosen) {
  try {
    const CleanedImageStore store;
    // Choosing no clean-up is still remembered, with no cleaned file, so the original stays in
    // use.
    if (chosen.none()) {
      const RememberResult stored = store.remember(original, chosen, std::nullopt);
      if (!stored.notice.empty()) set_status(stored.notice);
      return original;
    }
    const CleanedImage cleaned = clean_seal_image(original, chosen);
    // Written beside the store's copies, then copied in under its own name.
    fs::create_directories(store.folder);
    TempFile made(store.folder, ".png");
    write_cleaned_image(cleaned, made.path());
    const RememberResult stored = store.remember(original, chosen, made.path());
    if (!stored.notice.empty()) set_status(stored.notice);
    // The threshold is saved only when white removal was chosen. A failure here is reported but
    // still returns the cleaned picture.
    if (chosen.remove_white_background) {
      // The threshold chosen last is offered for the next new picture.
      try {
        update_seal_option_defaults(*position_settings, [&](SealOptionDefaults& options) {
          options.white_threshold = chosen.white_threshold;
        });
      } catch (const PositionSettingsError& error) {
        set_status(error.what());
      }
    }
    // When remember gives back no cleaned path, the original is used.
    return stored.cleaned.value_or(original);
  } catch (const InputConversionError& error) {
    set_status(std::string("图片处理失败，仍使用原图：") + error.what());
  } catch (const CleanedImageError& error) {
    set_status(std::string("图片处理失败，仍使用原图：") + error.what());
  } catch (const fs::filesystem_error& error) {
    set_status("图片处理失败，仍使用原图：" + describe_system_error(error));
  }
  return original;
}

}  // namespace pdf_stamp::gui
