# The core's layers point one way: storage never includes the command layer, the services or the
# records' JSON side; services and records never include a command file.
add_test(NAME include_layers
  COMMAND ${TREVLA_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/layers.py ${CMAKE_CURRENT_SOURCE_DIR}/../src)
add_test(NAME include_layers_self_test
  COMMAND ${TREVLA_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/layers.py --self-test)
