// The material and lighting library every geometry program includes: the
// payload, the microfacet terms, the environment and backdrop, the shadow
// lookup, the shading frame, shading and the weighted transparency output.
#include "material/brdf.wgsl"
#include "material/environment.wgsl"
#include "material/shadow.wgsl"
#include "material/transparency.wgsl"
#include "material/shade.wgsl"
#include "deferred/cues.wgsl"
