#include "Corvane/Json/Value.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace corvane::json {
namespace {

std::size_t trailingZeros(std::string_view digits) {
    std::size_t n = 0;
    while (n + 1 < digits.size() && digits[digits.size() - 1 - n] == '0') ++n;
    return n;
}

bool isNonEmptyContainer(const Value& value) {
    if (const Array* array = value.asArray()) return !array->empty();
    if (const Object* object = value.asObject()) return !object->empty();
    return false;
}

// Moves out the children that hold children themselves, so that the value's own destruction
// nests no further.
void takeNestedChildren(Value& value, std::vector<Value>& pending) {
    if (auto* array = std::get_if<Array>(&value.data)) {
        for (Value& child : *array)
            if (isNonEmptyContainer(child)) pending.push_back(std::move(child));
    } else if (auto* object = std::get_if<Object>(&value.data)) {
        for (Member& member : object->members())
            if (isNonEmptyContainer(member.value)) pending.push_back(std::move(member.value));
    }
}

bool containsNestedChild(const Value& value) {
    if (const Array* array = value.asArray()) {
        return std::any_of(array->begin(), array->end(), isNonEmptyContainer);
    }
    if (const Object* object = value.asObject()) {
        return std::any_of(object->begin(), object->end(),
                           [](const Member& m) { return isNonEmptyContainer(m.value); });
    }
    return false;
}

}  // namespace

Number Number::fromInt64(std::int64_t value) {
    Number n;
    // Through the unsigned magnitude, so the smallest int64 needs no special case.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    n.coefficient = std::to_string(magnitude);
    n.negative = value < 0;
    return n;
}

Number Number::fromDigits(bool negative, std::string_view digits) {
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw std::invalid_argument("Number::fromDigits needs decimal digits");
    const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
    Number n;
    if (first < digits.size()) {
        n.coefficient.assign(digits.substr(first));
        n.negative = negative;
    }
    return n;
}

std::optional<std::int64_t> Number::toInt64() const {
    if (isZero()) return 0;
    // Beyond 64 bits an exponent leaves either a fraction or a value far out of range.
    const std::optional<std::int64_t> held = exponent.toInt64();
    if (!held) return std::nullopt;
    const std::int64_t e = *held;
    const std::size_t zeros = trailingZeros(coefficient);
    const std::string_view significant = std::string_view(coefficient).substr(0, coefficient.size() - zeros);
    // A fraction remains when the trailing zeros cannot make up for a negative exponent.
    if (e < 0 && static_cast<std::uint64_t>(-(e + 1)) + 1 > zeros) return std::nullopt;
    if (e > 19) return std::nullopt;
    const std::int64_t shift = e + static_cast<std::int64_t>(zeros);
    if (static_cast<std::int64_t>(significant.size()) + shift > 19) return std::nullopt;
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    auto push = [&](unsigned digit) {
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
        return true;
    };
    for (char c : significant)
        if (!push(static_cast<unsigned>(c - '0'))) return std::nullopt;
    for (std::int64_t i = 0; i < shift; ++i)
        if (!push(0)) return std::nullopt;
    if (negative) return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                                : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

bool operator==(const Number& a, const Number& b) {
    if (a.isZero() || b.isZero()) return a.isZero() && b.isZero();
    if (a.negative != b.negative) return false;
    const std::size_t za = trailingZeros(a.coefficient);
    const std::size_t zb = trailingZeros(b.coefficient);
    const std::string_view da = std::string_view(a.coefficient).substr(0, a.coefficient.size() - za);
    const std::string_view db = std::string_view(b.coefficient).substr(0, b.coefficient.size() - zb);
    if (da != db) return false;
    return a.exponent.plus(static_cast<std::int64_t>(za)) == b.exponent.plus(static_cast<std::int64_t>(zb));
}

std::string_view kindName(Kind kind) {
    switch (kind) {
        case Kind::Null: return "Null";
        case Kind::Boolean: return "Boolean";
        case Kind::Number: return "Number";
        case Kind::String: return "String";
        case Kind::Array: return "Array";
        case Kind::Object: return "Object";
    }
    return "Null";
}

Object::Object(std::vector<Member> members) : members_(std::move(members)) {
    const auto strictlyAscending = [](const Member& a, const Member& b) { return !(a.key < b.key); };
    if (std::adjacent_find(members_.begin(), members_.end(), strictlyAscending) == members_.end()) return;
    // Sorting is stable, so that of equal keys the first given comes first and is the one kept.
    if (members_.size() <= 16) {
        // Few members, usually nearly in order: an insertion sort in place moves little.
        for (std::size_t i = 1; i < members_.size(); ++i) {
            if (!(members_[i].key < members_[i - 1].key)) continue;
            Member moving = std::move(members_[i]);
            std::size_t j = i;
            for (; j > 0 && moving.key < members_[j - 1].key; --j) members_[j] = std::move(members_[j - 1]);
            members_[j] = std::move(moving);
        }
        members_.erase(std::unique(members_.begin(), members_.end(),
                                   [](const Member& a, const Member& b) { return a.key == b.key; }),
                       members_.end());
        return;
    }
    // Many members: sort positions rather than members, which are large to move.
    std::vector<std::uint32_t> order(members_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return members_[a].key < members_[b].key; });
    std::vector<Member> sorted;
    sorted.reserve(members_.size());
    for (std::uint32_t i : order) {
        if (!sorted.empty() && sorted.back().key == members_[i].key) continue;
        sorted.push_back(std::move(members_[i]));
    }
    members_ = std::move(sorted);
}

const Value* Object::find(std::string_view key) const {
    auto it = std::lower_bound(members_.begin(), members_.end(), key,
                               [](const Member& m, std::string_view k) { return std::string_view(m.key) < k; });
    if (it == members_.end() || it->key != key) return nullptr;
    return &it->value;
}

void Object::set(std::string key, Value value) {
    auto it = std::lower_bound(members_.begin(), members_.end(), key,
                               [](const Member& m, const std::string& k) { return m.key < k; });
    if (it != members_.end() && it->key == key) {
        it->value = std::move(value);
        return;
    }
    members_.insert(it, Member{std::move(key), std::move(value)});
}

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

Value::Value(const Value& other) : data(nullptr) {
    if (!other.asArray() && !other.asObject()) {
        data = other.data;
        return;
    }
    struct Task {
        const Value* from;
        Value* to;
    };
    std::vector<Task> tasks{{&other, this}};
    while (!tasks.empty()) {
        const Task task = tasks.back();
        tasks.pop_back();
        if (const Array* fromArray = task.from->asArray()) {
            // Sized before any child is copied, so the targets handed out stay in place.
            Array& to = task.to->data.emplace<Array>(fromArray->size());
            for (std::size_t i = 0; i < to.size(); ++i) tasks.push_back({&(*fromArray)[i], &to[i]});
        } else if (const Object* fromObject = task.from->asObject()) {
            const std::vector<Member>& fromMembers = fromObject->members();
            std::vector<Member>& to = task.to->data.emplace<Object>().members();
            to.resize(fromMembers.size());
            for (std::size_t i = 0; i < to.size(); ++i) {
                to[i].key = fromMembers[i].key;
                tasks.push_back({&fromMembers[i].value, &to[i].value});
            }
        } else {
            task.to->data = task.from->data;
        }
    }
}

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        Value copy(other);  // first, as other may live inside this value
        *this = std::move(copy);
    }
    return *this;
}

bool operator==(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    if (!a.asArray() && !a.asObject()) return a.data == b.data;
    std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (x->kind() != y->kind()) return false;
        if (const Array* xs = x->asArray()) {
            const Array& ys = *y->asArray();
            if (xs->size() != ys.size()) return false;
            for (std::size_t i = 0; i < xs->size(); ++i) pending.emplace_back(&(*xs)[i], &ys[i]);
        } else if (const Object* xo = x->asObject()) {
            const auto& xm = xo->members();
            const auto& ym = y->asObject()->members();
            if (xm.size() != ym.size()) return false;
            for (std::size_t i = 0; i < xm.size(); ++i) {
                if (xm[i].key != ym[i].key) return false;
                pending.emplace_back(&xm[i].value, &ym[i].value);
            }
        } else if (x->data != y->data) {
            return false;
        }
    }
    return true;
}

namespace {
// How deep the destructors of the current thread are nested. The top levels of a value are taken
// apart by plain recursion, which is cheapest; below this depth a worklist takes over, so the
// stack never holds more than this many destructor calls whatever the depth of the value.
thread_local int destructionDepth = 0;
constexpr int maxDestructionRecursion = 128;
}  // namespace

Value::~Value() {
    if (!isNonEmptyContainer(*this)) return;
    if (destructionDepth < maxDestructionRecursion) {
        // Destroy the children here, inside the count; the emptied buffer goes with data.
        ++destructionDepth;
        if (auto* array = std::get_if<Array>(&data))
            array->clear();
        else
            std::get<Object>(data).members().clear();
        --destructionDepth;
        return;
    }
    if (!containsNestedChild(*this)) return;
    std::vector<Value> pending;
    takeNestedChildren(*this, pending);
    while (!pending.empty()) {
        Value next = std::move(pending.back());
        pending.pop_back();
        takeNestedChildren(next, pending);
        // next now holds no grandchildren, so its destructor returns at once.
    }
}

}  // namespace corvane::json
