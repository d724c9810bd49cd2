#pragma once
// The window's form values: one value of one kind (text, flag, number) that
// widgets show and edit. Every write notifies every observer, also when the
// written value equals the old one, in the order the observers were added.
// No widgets here; form_binding.h ties a value to a control both ways.
//
// Thread rule: window thread only.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace pdf_stamp::window_model {

template <typename T>
class FormValue {
 public:
  using Observer = std::function<void()>;

  explicit FormValue(T initial = T{}) : value_(std::move(initial)) {}
  FormValue(const FormValue&) = delete;
  FormValue& operator=(const FormValue&) = delete;

  const T& get() const { return value_; }

  // Stores `value` and runs every observer. An observer may write this value
  // again; that write notifies in turn.
  void set(T value) {
    value_ = std::move(value);
    // Copy: an observer may add or remove observers while we run them.
    const auto observers = observers_;
    for (const auto& [id, observer] : observers)
      if (observers_.contains(id)) observer();
  }

  // Returns an id for remove_observer.
  std::size_t add_observer(Observer observer) {
    observers_.emplace(next_id_, std::move(observer));
    return next_id_++;
  }
  void remove_observer(std::size_t id) { observers_.erase(id); }

 private:
  T value_;
  std::map<std::size_t, Observer> observers_;
  std::size_t next_id_ = 0;
};

using TextValue = FormValue<std::string>;  // UTF-8
using FlagValue = FormValue<bool>;
using NumberValue = FormValue<double>;

}  // namespace pdf_stamp::window_model
