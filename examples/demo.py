"""The main job: for now, report the size of the diagnostic catalogue."""
import trevanix._native as native

print(f"trevanix diagnostic catalogue: {native.CATALOGUE_SIZE} codes")
