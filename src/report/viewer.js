// The report page's 3-D view: the closed solids of the chosen steps, coloured as the
// pictures are, with orbit, zoom and pan, a button per layer that hides it, and "Reset
// view" back to the process file's camera. Everything it needs is in the page: the scene
// description in the JSON element #vorlen-scene, each step's meshes deflated and in
// base64 there (the page must open from the file system, where fetch is not allowed).
import {
  AmbientLight, BufferAttribute, BufferGeometry, Color, DirectionalLight, Group, Mesh,
  MeshLambertMaterial, PerspectiveCamera, Scene, SRGBColorSpace, Vector3, WebGLRenderer,
} from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';

const kBackground = 0xffffff;

function Base64Bytes(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function Inflate(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

// Reads the zigzag varint differences of step_meshes.h.
class DeltaReader {
  constructor(bytes) {
    this.bytes = bytes;
    this.at = 0;
  }
  Next() {
    let value = 0, scale = 1, byte;
    do {
      byte = this.bytes[this.at++];
      value += (byte & 127) * scale;
      scale *= 128;
    } while (byte >= 128);
    return value % 2 === 0 ? value / 2 : -(value + 1) / 2;
  }
  Fill(array, stride, offset, count, map) {
    let value = 0;
    for (let i = 0; i < count; ++i) {
      value += this.Next();
      array[i * stride + offset] = map(value);
    }
  }
}

// One step's layers as meshes: positions from grid columns, rows and quantised heights.
function StepGroup(step, bytes) {
  const group = new Group();
  const reader = new DeltaReader(bytes);
  for (const layer of step.layers) {
    const positions = new Float32Array(3 * layer.vertices);
    reader.Fill(positions, 3, 0, layer.vertices, (c) => c * step.spacing);
    reader.Fill(positions, 3, 1, layer.vertices, (r) => r * step.spacing);
    reader.Fill(positions, 3, 2, layer.vertices, (q) => step.z0 + q * step.dz);
    const count = 3 * layer.triangles;
    const indices = layer.vertices > 65535 ? new Uint32Array(count) : new Uint16Array(count);
    reader.Fill(indices, 1, 0, count, (i) => i);
    const geometry = new BufferGeometry();
    geometry.setAttribute('position', new BufferAttribute(positions, 3));
    geometry.setIndex(new BufferAttribute(indices, 1));
    const color = new Color().setRGB(layer.color[0], layer.color[1], layer.color[2], SRGBColorSpace);
    const see_through = layer.alpha < 1;
    const material = new MeshLambertMaterial({
      color, flatShading: true, transparent: see_through, opacity: layer.alpha,
      depthWrite: !see_through,
    });
    const mesh = new Mesh(geometry, material);
    mesh.name = layer.name;
    // See-through layers after the opaque ones, in the stack's order, as the pictures blend.
    mesh.renderOrder = see_through ? 1 : 0;
    group.add(mesh);
  }
  return group;
}

async function Start() {
  const host = document.getElementById('vorlen-view');
  const scene_element = document.getElementById('vorlen-scene');
  if (!host || !scene_element) return;
  const description = JSON.parse(scene_element.textContent);
  const canvas_host = host.querySelector('.canvas');
  const renderer = new WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  renderer.setClearColor(kBackground);
  canvas_host.appendChild(renderer.domElement);

  const scene = new Scene();
  scene.add(new AmbientLight(0xffffff, 1.1));
  const camera = new PerspectiveCamera(description.camera.fov, 2, 0.01, 1000);
  camera.up.set(0, 0, 1);
  const light = new DirectionalLight(0xffffff, 2.0);
  light.position.set(-0.4, -0.6, 1.0);
  camera.add(light);  // the light goes where the eye goes, so every side can be seen lit
  scene.add(camera);

  const controls = new OrbitControls(camera, renderer.domElement);
  controls.screenSpacePanning = true;
  const eye = new Vector3(...description.camera.eye);
  const target = new Vector3(...description.camera.target);
  const reach = eye.distanceTo(target);
  camera.near = reach / 200;
  camera.far = reach * 20;
  function ResetView() {
    camera.position.copy(eye);
    controls.target.copy(target);
    camera.updateProjectionMatrix();
    controls.update();
    Draw();
  }

  let frames = 0;
  function Draw() {
    renderer.render(scene, camera);
    ++frames;
    // The first frame that shows the structure, in milliseconds since the page opened.
    if (shown && window.vorlenFirstFrame === undefined) window.vorlenFirstFrame = performance.now();
  }
  function Resize() {
    let width = canvas_host.clientWidth;
    let height = Math.round(width / description.camera.aspect);
    // The view keeps the pictures' shape but fits the screen with its buttons: a steep
    // look at a square window would be taller than the screen is.
    const most = Math.max(160, Math.round(window.innerHeight * 0.75));
    if (height > most) {
      height = most;
      width = Math.round(height * description.camera.aspect);
    }
    renderer.setSize(width, height);
    camera.aspect = width / height;
    camera.updateProjectionMatrix();
    Draw();
  }
  controls.addEventListener('change', Draw);
  window.addEventListener('resize', Resize);

  const hidden = new Set();
  const groups = new Map();  // step number -> the promise of its meshes, each made once
  let shown = null;
  let shown_group = null;
  let wanted = null;  // the step last asked for: a later click wins over a slower one
  const layer_bar = host.querySelector('.layers');
  const step_bar = host.querySelector('.steps');
  const caption = host.querySelector('.caption');

  function LayerButtons(step) {
    layer_bar.replaceChildren();
    step.layers.forEach((layer, index) => {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'layer';
      button.dataset.layer = layer.name;
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.style.background = `rgb(${layer.color.map((c) => Math.round(255 * c)).join(',')})`;
      button.append(swatch, layer.name);
      const mesh = shown_group.children[index];
      const apply = () => {
        mesh.visible = !hidden.has(layer.name);
        button.classList.toggle('off', !mesh.visible);
        button.setAttribute('aria-pressed', String(!mesh.visible));
      };
      apply();
      button.addEventListener('click', () => {
        if (hidden.has(layer.name)) hidden.delete(layer.name);
        else hidden.add(layer.name);
        apply();
        Draw();
      });
      layer_bar.appendChild(button);
    });
  }

  async function Show(step) {
    wanted = step;
    // Inflating takes a while on a big step: a second click (a double click) meanwhile
    // waits for the same meshes instead of making a second copy that would stay drawn.
    if (!groups.has(step.number)) {
      groups.set(step.number, Inflate(Base64Bytes(step.data)).then((bytes) => StepGroup(step, bytes)));
      // A big step takes seconds: the click is answered at once.
      caption.textContent = `Step ${step.number}: ${step.title} (loading…)`;
    }
    const group = await groups.get(step.number);
    if (wanted !== step) return;
    if (shown_group) scene.remove(shown_group);
    shown = step;
    shown_group = group;
    scene.add(group);
    LayerButtons(step);
    for (const button of step_bar.querySelectorAll('button')) {
      button.classList.toggle('on', Number(button.dataset.step) === step.number);
    }
    caption.textContent = `Step ${step.number}: ${step.title}`;
    Draw();
  }

  for (const step of description.steps) {
    const button = document.createElement('button');
    button.type = 'button';
    button.dataset.step = String(step.number);
    button.textContent = `${step.number} ${step.title}`;
    button.addEventListener('click', () => Show(step));
    step_bar.appendChild(button);
  }
  if (description.steps.length < 2) step_bar.hidden = true;
  host.querySelector('.reset').addEventListener('click', ResetView);

  camera.position.copy(eye);
  controls.target.copy(target);
  controls.update();
  Resize();
  await Show(description.steps[description.steps.length - 1]);
  window.vorlenViewer = { Draw, ResetView, Show: (n) => Show(description.steps.find((s) => s.number === n)) };
  document.body.dataset.viewer = 'ready';
}

Start().catch((error) => {
  document.body.dataset.viewer = 'failed';
  console.error('3-D view:', error);
});
