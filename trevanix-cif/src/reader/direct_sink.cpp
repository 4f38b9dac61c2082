#include "reader/direct_sink.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "trevanix/core/topology/model_table.hpp"

namespace trevanix::cif::reader {

namespace {

constexpr std::string_view kAtomSite = "atom_site";
// Inputs this large reserve atom storage up front from their size.
constexpr std::uint64_t kReserveFromBytes = std::uint64_t{1} << 26;
// Fewer bytes of text than an atom_site row usually takes: the estimate
// must not fall short, since the block's storage outgrowing it is copied
// whole into fresh memory twice its size, while room never used is never
// touched and so costs no memory.
constexpr std::uint64_t kBytesPerAtom = 64;

std::uint32_t clamp_u32(std::uint64_t n) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

std::int32_t model_number_or_max(std::int64_t number) {
  if (number < std::numeric_limits<std::int32_t>::min() ||
      number > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(number);
}

// The end of the atom range of the last chunk; 0 without chunks.
std::uint32_t chunk_list_end(const core::SharedColumn<core::AtomChunk>& chunks) {
  const auto list = chunks.values();
  return list.empty() ? 0 : list.back().atoms.end;
}

}  // namespace

DirectSink::DirectSink(const core::ReadOptions& options, const CategoryFilter& keep,
                       std::uint64_t input_bytes)
    : options_(&options), keep_(&keep) {
  reserve_hint_ = input_bytes >= kReserveFromBytes ? input_bytes / kBytesPerAtom : 0;
}

bool DirectSink::stores(std::string_view category) const {
  return is_metadata_category(category) || (*keep_ && (*keep_)(category));
}

void DirectSink::block(std::string_view name) {
  ++blocks_seen_;
  if (blocks_seen_ == 1) document_.add_block(name);
}

void DirectSink::loop_starts(std::span<const TagName> tags) {
  row_model_.reset();
  row_values_ = 0;
  in_atom_site_loop_ = false;
  loop_stores_ = false;
  model_column_.reset();
  loop_columns_.clear();
  if (blocks_seen_ != 1) return;
  loop_columns_.resize(tags.size());
  bool atom_site = false;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    loop_columns_[i].store = stores(tags[i].category);
    loop_stores_ = loop_stores_ || loop_columns_[i].store;
    loop_columns_[i].atom_site = tags[i].category == kAtomSite;
    atom_site = atom_site || loop_columns_[i].atom_site;
  }
  if (atom_site) start_atom_site_loop(tags);
  bare_columns_.fill(AtomRow::kNoColumn);
  for (std::size_t i = 0; i < loop_columns_.size() && i < AtomRow::kNoColumn; ++i) {
    const LoopColumn& c = loop_columns_[i];
    if (c.atom_site && c.field != Field::None && c.field.index() < Field::kCount) {
      bare_columns_[c.field.index()] = static_cast<std::uint32_t>(i);
    }
  }
}

void DirectSink::start_atom_site_loop(std::span<const TagName> tags) {
  projection_.saw_atom_site = true;
  ++projection_.atom_site_loops;
  in_atom_site_loop_ = true;
  // A header may hold any number of tags: repeats are found by hashing, not
  // by comparing every pair.
  std::unordered_set<std::string_view> items;
  items.reserve(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i].category != kAtomSite) continue;
    if (!items.insert(tags[i].item).second) projection_.atom_site_consistent = false;
    if (!model_column_ && tags[i].item == "pdbx_PDB_model_num" &&
        i <= std::numeric_limits<std::uint32_t>::max()) {
      model_column_ = static_cast<std::uint32_t>(i);
    }
  }
  if (atom_site_state_ != 0) return;
  atom_site_state_ = 1;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (!loop_columns_[i].atom_site) continue;
    if (const auto field = Field::from_item(tags[i].item)) {
      loop_columns_[i].field = *field;
    } else {
      extra_items_ = true;
    }
  }
  if (document_.document.blocks.empty()) {
    sink_findings_.push_back(core::Diagnostic(core::Code::E(1106)));
    return;
  }
  // The metadata seen so far seeds every model; its findings are dropped
  // because the whole block is read again once the input has ended.
  PreparedModel prepared =
      prepare_model(document_.document.blocks.front(), options_->skip_metadata, {});
  builder_.emplace(
      StreamModelBuilder{std::move(prepared.data), nullptr, {}, {}});
  builder_->links = std::make_shared<const EntityLinks>(prepared.asym_entities,
                                                        builder_->prepared_data.topology.entities);
}

void DirectSink::value(std::uint32_t column, const TagName& tag, const CifToken& token,
                       const core::ByteSpan& span) {
  if (blocks_seen_ != 1) return;
  if (in_atom_site_loop_ && column < loop_columns_.size()) {
    // The rows of atom_site: nearly every value of a large text.
    const LoopColumn& c = loop_columns_[column];
    if (c.store) {
      if (token.owned) {
        document_.append(tag.category, tag.item, token.owned, token.quoting, span);
      } else {
        document_.append(tag.category, tag.item, token.text, token.quoting, span);
      }
    }
    ++row_values_;
    if (!c.atom_site) return;
    if (c.field != Field::None) {
      // A field is set only in the loop that began the lowering.
      // Copied straight from where it was classified: a copy through a
      // temporary stalled on its own stores.
      if (token.classified != nullptr) {
        row_.set(c.field, *token.classified, token.owned);
      } else {
        row_.set(c.field, token.value(), token.owned);
      }
      if (model_column_ == column) row_model_ = row_.integer(c.field);
    } else if (model_column_ == column) {
      row_model_ = token.value().as_integer();
    }
    return;
  }
  const LoopColumn* in_loop = column < loop_columns_.size() ? &loop_columns_[column] : nullptr;
  const bool store = in_loop ? in_loop->store : stores(tag.category);
  const bool atom_site = in_loop ? in_loop->atom_site : tag.category == kAtomSite;
  if (store) {
    if (token.owned) {
      document_.append(tag.category, tag.item, token.owned, token.quoting, span);
    } else {
      document_.append(tag.category, tag.item, token.text, token.quoting, span);
    }
  }
  const bool model_value = atom_site && in_atom_site_loop_ && model_column_ == column;
  const bool lowered = in_loop && atom_site_state_ == 1 && in_loop->field != Field::None;
  // Classified once: the row and the model tracking read the same value.
  const CifValueRef parsed = (model_value || lowered) ? token.value() : CifValueRef();
  if (atom_site) {
    projection_.saw_atom_site = true;
    if (in_atom_site_loop_) {
      ++row_values_;
      if (model_value) row_model_ = parsed.as_integer();
    } else {
      projection_.atom_site_consistent = false;
    }
  } else if (in_atom_site_loop_) {
    ++row_values_;
  }
  if (lowered) row_.set(in_loop->field, parsed, token.owned);
}

void DirectSink::end_row() {
  if (in_atom_site_loop_ && blocks_seen_ == 1) {
    ++projection_.atom_site_rows;
    const std::int64_t number = row_model_.value_or(1);
    if (projection_.model_runs.empty() || projection_.model_runs.back() != number) {
      projection_.model_runs.push_back(number);
    }
    row_values_ = 0;
    row_model_.reset();
  }
  if (atom_site_state_ != 1) return;

  // Only an unquoted integer names a model; anything else is model 1.
  const std::int64_t m = row_.integer(Field::PdbxPdbModelNum).value_or(1);
  if (!open_model_ || m != *open_model_) {
    close_model();
    if (options_->first_model_only && collector_.first) {
      accepting_ = false;
    } else if (accepting_) {
      open_model_ = m;
      if (builder_) start_builder(m);
    }
  }
  if (accepting_) {
    if (builder_ && builder_->atoms) builder_->atoms->row(row_);
  } else if (collector_.first) {
    // Left out on purpose: a bond to such an atom is no unknown partner.
    collector_.first->skipped.record(row_);
  }
  row_.next_row();
}

void DirectSink::start_builder(std::int64_t model) {
  StreamModelBuilder& b = *builder_;
  b.atoms.emplace(
      AtomBuilder::sharing(b.prepared_data.clone(), core::Diagnostics(), *options_, b.links));
  AtomBuilder& atoms = *b.atoms;
  // One builder lowers one model; the ensemble is judged here instead.
  atoms.set_record_signatures(false);
  if (!collector_.ragged && collector_.first) {
    const core::StructureData& first = collector_.first->data;
    atoms.set_expected(
        ExpectedAtoms{first.topology.clone(), first.chunks, first.dictionary, 0, true});
    if (!hint_pending_) atoms.chunk_builder().reserve(chunk_list_end(first.chunks));
  }
  if (hint_pending_) {
    atoms.chunk_builder().reserve(clamp_u32(reserve_hint_));
    hint_pending_ = false;
  }
  b.model = model;
}

void DirectSink::close_model() {
  open_model_.reset();
  if (!builder_ || !builder_->atoms) return;
  AtomBuilder atoms = std::move(*builder_->atoms);
  builder_->atoms.reset();
  const std::optional<std::int64_t> model = std::exchange(builder_->model, std::nullopt);
  if (!model) return;

  const std::optional<ExpectedAtoms>& expected = atoms.expected();
  const bool compared = expected.has_value();
  const bool mismatched = compared && !expected->matches;
  const std::uint32_t expected_end = compared ? chunk_list_end(expected->chunks) : 0;

  LoweredModel lowered = std::move(atoms).finish();
  const bool diverged = compared && (mismatched || lowered.data.atom_count() != expected_end);

  core::CoordinateBlock block;
  if (const auto* single = lowered.coordinates.as_single()) {
    block = single->block;
  } else if (const auto* dense = lowered.coordinates.as_dense(); dense && !dense->frames.empty()) {
    block = dense->frames.back();
  }
  file_model(StreamModelParts{std::move(lowered.data), std::move(lowered.diagnostics),
                              std::move(block), *model, std::move(lowered.skipped)},
             diverged);
}

void DirectSink::file_model(StreamModelParts parts, bool diverged) {
  if (collector_.ragged) {
    collector_.ragged->push_back(std::move(parts));
    return;
  }
  if (!collector_.first) {
    collector_.first = std::move(parts);
    return;
  }
  if (!diverged && !extra_items_) {
    // Dense: the frame's topology equals the first model's and is dropped.
    collector_.frames.push_back(
        StreamFrameParts{std::move(parts.findings), std::move(parts.coordinates), parts.model_num});
    return;
  }
  // The switch to ragged, once and for good: every earlier frame becomes a
  // full model over the first model's topology.
  std::vector<StreamModelParts> models;
  models.reserve(collector_.frames.size() + 2);
  StreamModelParts& first = *collector_.first;
  const std::size_t chains = first.data.topology.chains.len();
  const std::uint32_t chain_count =
      chains > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(chains);
  std::vector<StreamModelParts> expanded;
  expanded.reserve(collector_.frames.size());
  for (StreamFrameParts& frame : collector_.frames) {
    core::StructureData data = first.data.clone();
    core::ModelTable table;
    (void)table.push(model_number_or_max(frame.model_num), chain_count);
    data.topology.models = std::move(table);
    expanded.push_back(StreamModelParts{std::move(data), std::move(frame.findings),
                                        std::move(frame.coordinates), frame.model_num,
                                        first.skipped});
  }
  models.push_back(std::move(first));
  for (StreamModelParts& m : expanded) models.push_back(std::move(m));
  models.push_back(std::move(parts));
  collector_.first.reset();
  collector_.frames.clear();
  collector_.ragged = std::move(models);
}

void DirectSink::loop_ends() {
  if (atom_site_state_ == 1) {
    close_model();
    atom_site_state_ = 2;
  }
  if (in_atom_site_loop_ && row_values_ != 0) projection_.atom_site_consistent = false;
  in_atom_site_loop_ = false;
  row_values_ = 0;
  row_model_.reset();
  loop_columns_.clear();
}

DirectOutput DirectSink::finish() && {
  close_model();
  DirectOutput out;
  out.document = std::move(document_).finish();
  out.projection = std::move(projection_);
  out.sink_findings = std::move(sink_findings_);
  if (collector_.ragged) {
    std::optional<core::StructureData> base;
    if (builder_) base = builder_->prepared_data.clone();
    out.models = RaggedModels{std::move(*collector_.ragged), std::move(base)};
  } else if (collector_.first) {
    out.models = DenseModels{std::move(*collector_.first), std::move(collector_.frames)};
  }
  return out;
}

}  // namespace trevanix::cif::reader
