/*
 * Shows a menu behind an indicator icon and routes a choice in it to the matching item's action.
 * Each menu widget carries its item's index, so a GTK activation and a direct Click end in the
 * same place. The options are kept as the record of labels, visibility and tooltip: setters update
 * both them and the widgets, and getters read only them.
 */
#include "platform/linux/gtk/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace mq::platform::gtk {
namespace {

class AyatanaTray : public Tray {
 public:
  explicit AyatanaTray(TrayOptions options) : options_(std::move(options)) {
    menu_ = gtk_menu_new();
    // A new widget's reference is floating; sinking it makes this object an owner until the
    // destructor.
    g_object_ref_sink(menu_);
    for (size_t i = 0; i < options_.items.size(); ++i) {
      GtkWidget* item = gtk_menu_item_new_with_label(options_.items[i].label.c_str());
      g_object_set_data(G_OBJECT(item), "mq-index", GSIZE_TO_POINTER(i));
      // The handler gets a raw pointer to this object, so the menu is destroyed with it.
      g_signal_connect(item, "activate", G_CALLBACK(onActivate), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
      gtk_widget_set_visible(item, options_.items[i].visible);
      widgets_.push_back(item);
    }
    indicator_ = app_indicator_new(options_.id.c_str(), options_.iconPath.c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_title(indicator_, options_.tooltip.c_str());
    // The sign is tested before the cast; a negative or too large index leaves the icon without a
    // secondary action.
    if (options_.activateItem >= 0 && size_t(options_.activateItem) < widgets_.size()) {
      app_indicator_set_secondary_activate_target(indicator_, widgets_[options_.activateItem]);
    }
    // A new indicator is passive, and hosts show it only once it is active.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }
  ~AyatanaTray() override {
    g_object_unref(indicator_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }

  void SetLabel(size_t i, const std::string& label) override {
    // An index past the end is ignored, here and in the other calls that take one.
    if (i >= widgets_.size()) return;
    options_.items[i].label = label;
    gtk_menu_item_set_label(GTK_MENU_ITEM(widgets_[i]), label.c_str());
  }
  void SetVisible(size_t i, bool visible) override {
    if (i >= widgets_.size()) return;
    options_.items[i].visible = visible;
    gtk_widget_set_visible(widgets_[i], visible);
  }
  void SetTooltip(const std::string& text) override {
    options_.tooltip = text;
    app_indicator_set_title(indicator_, text.c_str());
  }
  std::string Label(size_t i) const override {
    return i < options_.items.size() ? options_.items[i].label : std::string();
  }
  bool Visible(size_t i) const override {
    return i < options_.items.size() && options_.items[i].visible;
  }
  std::string Tooltip() const override { return options_.tooltip; }
  void Click(size_t i) override {
    // Visibility is not checked, so a hidden item's action still runs; an item without one does
    // nothing.
    if (i < options_.items.size() && options_.items[i].onClick) options_.items[i].onClick();
  }

 private:
  static void onActivate(GtkMenuItem* item, gpointer self) {
    auto* t = static_cast<AyatanaTray*>(self);
    t->Click(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "mq-index")));
  }

  TrayOptions options_;
  GtkWidget* menu_ = nullptr;
  // Borrowed from the menu, in the order of the options' items.
  std::vector<GtkWidget*> widgets_;
  AppIndicator* indicator_ = nullptr;
};

}  // namespace

std::unique_ptr<Tray> NewTray(TrayOptions options) {
  return std::make_unique<AyatanaTray>(std::move(options));
}

}  // namespace mq::platform::gtk
