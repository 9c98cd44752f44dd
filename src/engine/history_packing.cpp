#include "engine/history_packing.h"

#include <unordered_map>
#include <unordered_set>

#include "engine/cow_array.h"
#include "engine/packed_cover.h"
#include "engine/packed_heights.h"

namespace vorlen {

namespace {

using PackedPtr = std::shared_ptr<const PackedHeights>;

// Calls visit(array, packed) for both arrays of every layer of a step.
template <typename Visit>
void ForEachArray(const StructureSnapshot& step, Visit&& visit) {
  for (const LayerSnapshot& layer : step.layers) {
    visit(layer.bottom, layer.packed_bottom);
    visit(layer.top, layer.packed_top);
  }
}

void AddUnique(std::vector<HeightArray>& arrays, const HeightArray& array) {
  if (!array) return;
  for (const HeightArray& kept : arrays)
    if (kept == array) return;
  arrays.push_back(array);
}

// What becomes of the arrays of the older steps.
struct Plan {
  std::unordered_map<const void*, HeightArray> same_as;  // replaced by an equal array
  std::unordered_map<const void*, PackedPtr> packed;     // replaced by its packed form
  std::unordered_map<const void*, HeightArray> whole;    // packed form taken back whole

  bool Empty() const { return same_as.empty() && packed.empty() && whole.empty(); }
  // The array or packed form that stands for one held so far.
  void Resolve(HeightArray& array, PackedPtr& packed_form) const {
    if (packed_form) {
      if (auto found = whole.find(packed_form.get()); found != whole.end()) {
        array = found->second;
        packed_form.reset();
      }
      return;
    }
    if (!array) return;
    for (auto found = same_as.find(array.get()); found != same_as.end();
         found = same_as.find(array.get()))
      array = found->second;
    if (auto found = packed.find(array.get()); found != packed.end()) {
      packed_form = found->second;
      array.reset();
    }
  }
};

Plan PlanRetirement(const SnapshotList& steps) {
  Plan plan;
  const StructureSnapshot& newest = *steps.back();
  const StructureSnapshot& before = *steps[steps.size() - 2];
  std::unordered_set<const void*> live;
  ForEachArray(newest,
               [&](const HeightArray& array, const PackedPtr&) { live.insert(array.get()); });

  // Arrays that packed ones are told through stay whole; a packed form whose array the
  // newest step holds again (a re-run restored the step and left the layer alone) is
  // taken back whole, which frees it from pinning its sources.
  std::unordered_set<const void*> sources;
  for (const auto& step : steps) {
    ForEachArray(*step, [&](const HeightArray&, const PackedPtr& packed) {
      if (!packed || plan.whole.count(packed.get()) != 0) return;
      if (auto held = HeldUnpacked(*packed); held && live.count(held.get()) != 0) {
        plan.whole.emplace(packed.get(), std::move(held));
        return;
      }
      for (const HeightArray& source : packed->sources) sources.insert(source.get());
    });
  }

  std::vector<HeightArray> retired, around;
  ForEachArray(before, [&](const HeightArray& array, const PackedPtr&) {
    if (array && live.count(array.get()) == 0) AddUnique(retired, array);
    AddUnique(around, array);
  });
  ForEachArray(newest,
               [&](const HeightArray& array, const PackedPtr&) { AddUnique(around, array); });

  for (const HeightArray& array : retired) {
    if (sources.count(array.get()) != 0) continue;
    // What the others can stand on: whole arrays that stay.
    std::vector<HeightArray> others;
    for (const HeightArray& other : around) {
      if (other == array || plan.same_as.count(other.get()) != 0 ||
          plan.packed.count(other.get()) != 0)
        continue;
      others.push_back(other);
    }
    bool equal = false;
    for (const HeightArray& other : others) {
      if (cow_detail::SameBytes(*other, *array)) {
        plan.same_as.emplace(array.get(), other);
        equal = true;
        break;
      }
    }
    if (equal) continue;
    if (PackedPtr packed = PackHeights(array, others)) {
      for (const HeightArray& source : packed->sources) sources.insert(source.get());
      plan.packed.emplace(array.get(), std::move(packed));
    }
  }
  return plan;
}

}  // namespace

void PackOlderSteps(SnapshotList& steps) {
  if (steps.size() < 2) return;
  const Plan plan = PlanRetirement(steps);
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    const StructureSnapshot& step = *steps[i];
    // The step before the newest is kept with its cover map packed: the newest shares its
    // map with the stack, every older one would hold a grid's worth of cells of its own.
    const bool pack_cover = i + 2 == steps.size() && step.cover;
    if (plan.Empty() && !pack_cover) continue;
    StructureSnapshot changed = pack_cover ? PackCover(step) : step;
    bool differs = pack_cover;
    for (LayerSnapshot& layer : changed.layers) {
      const LayerSnapshot was = layer;
      plan.Resolve(layer.bottom, layer.packed_bottom);
      plan.Resolve(layer.top, layer.packed_top);
      differs = differs || layer.bottom != was.bottom || layer.top != was.top ||
                layer.packed_bottom != was.packed_bottom || layer.packed_top != was.packed_top;
    }
    if (differs) steps[i] = std::make_shared<const StructureSnapshot>(std::move(changed));
  }
}

HeightArray BottomOf(const LayerSnapshot& layer) {
  if (layer.bottom || !layer.packed_bottom) return layer.bottom;
  return UnpackHeights(*layer.packed_bottom);
}

HeightArray TopOf(const LayerSnapshot& layer) {
  if (layer.top || !layer.packed_top) return layer.top;
  return UnpackHeights(*layer.packed_top);
}

std::shared_ptr<const StructureSnapshot> WithHeights(
    const std::shared_ptr<const StructureSnapshot>& step) {
  if (!step) return step;
  bool packed = false;
  for (const LayerSnapshot& layer : step->layers)
    packed = packed || layer.packed_bottom || layer.packed_top;
  if (!packed) return step;
  auto whole = std::make_shared<StructureSnapshot>(*step);
  for (LayerSnapshot& layer : whole->layers) {
    layer.bottom = BottomOf(layer);
    layer.top = TopOf(layer);
    layer.packed_bottom.reset();
    layer.packed_top.reset();
  }
  return whole;
}

std::uint64_t HeldBytes(const SnapshotList& steps) {
  std::unordered_set<const void*> seen;
  std::uint64_t bytes = 0;
  auto add = [&](const HeightArray& array) {
    if (array && seen.insert(array.get()).second) bytes += array->size() * sizeof(float);
  };
  for (const auto& step : steps) {
    if (!step) continue;
    ForEachArray(*step, [&](const HeightArray& array, const PackedPtr& packed) {
      add(array);
      if (!packed || !seen.insert(packed.get()).second) return;
      bytes += packed->Bytes();
      for (const HeightArray& source : packed->sources) add(source);
    });
    if (step->cover && seen.insert(step->cover.get()).second)
      bytes += step->cover->size() * sizeof(CoverCell);
    if (step->packed_cover && seen.insert(step->packed_cover.get()).second)
      bytes += step->packed_cover->Bytes();
  }
  return bytes;
}

}  // namespace vorlen
