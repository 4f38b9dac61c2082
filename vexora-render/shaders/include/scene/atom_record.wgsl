// The 20-byte atom record of the scene's atom sets.
struct AtomRecord {
  radius: f32,
  // RGBA8, red in the low byte
  color: u32,
  // element | flags << 16
  element_flags: u32,
  // entity kind in the top bits, source row in the low 29
  entity_id: u32,
  // semantic bits; palette indices of chain (bit 10), residue (13) and
  // secondary structure (16); packed softness in the top byte
  semantic: u32,
}
