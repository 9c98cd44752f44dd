// Layer surfaces: per-fragment diffuse light from a point light near the camera, on the
// layer's colour, with the layer's opacity as alpha. The normals arrive unnormalised.
#shader vertex
#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;

uniform mat4 transform;

out vec3 world_position;
out vec3 world_normal;

void main() {
  world_position = position;
  world_normal = normal;
  gl_Position = transform * vec4(position, 1.0);
}

#shader fragment
#version 330 core
in vec3 world_position;
in vec3 world_normal;

uniform vec3 color;
uniform float alpha;
uniform vec3 lightPos;
uniform vec3 lightColor;

out vec4 fragment;

void main() {
  vec3 n = normalize(world_normal);
  vec3 l = normalize(lightPos - world_position);
  float diffuse = max(dot(n, l), 0.0);
  // The light stands next to the eye, so the highlight sits where the normal faces it.
  float highlight = pow(diffuse, 40.0);
  vec3 lit = color * lightColor * (0.45 + 0.55 * diffuse) + lightColor * (0.10 * highlight);
  fragment = vec4(min(lit, vec3(1.0)), alpha);
}
